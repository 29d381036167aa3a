#include "SingleInstance.h"
#include "TarnAppModel.h"
#include "TrayShell.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("tarn"));
    QApplication::setApplicationName(QStringLiteral("tarn"));
    QApplication::setApplicationDisplayName(QStringLiteral("TARN"));
    // The panel comes and goes; the app lives on in the tray until Quit.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance;
    if (!instance.claim())
        return 0;

    TarnAppModel model;
    TrayShell shell(model);
    QObject::connect(&instance, &SingleInstance::showRequested, &shell, &TrayShell::showPanel);
    shell.start();
    app.exec();
    return 0;
}
