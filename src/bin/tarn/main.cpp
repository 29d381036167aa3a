#include "SingleInstance.h"
#include "TarnAppModel.h"
#include "TrayShell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QQuickWindow>
#include <QSGRendererInterface>

int main(int argc, char *argv[])
{
    // The panel is small and mostly still: the software renderer opens it
    // sooner and keeps no GPU context alive while the app sits in the tray.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("tarn"));
    QApplication::setApplicationName(QStringLiteral("tarn"));
    QApplication::setApplicationDisplayName(QStringLiteral("TARN"));
    // The panel comes and goes; the app lives on in the tray until Quit.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    if (!instance.claim())
        return 0;

    TarnAppModel::Dependencies dependencies;
    dependencies.openUrl = [](const QUrl &page) { QDesktopServices::openUrl(page); };
    TarnAppModel model(std::move(dependencies));
    TrayShell shell(model);
    QObject::connect(&instance, &SingleInstance::showRequested, &shell, &TrayShell::showPanel);
    shell.start();
    app.exec();
    return 0;
}
