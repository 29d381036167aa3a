#include "BuildConfig.h"
#include "DesktopNotifier.h"
#include "PanelWindow.h"
#include "SingleInstance.h"
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "TrayShell.h"
#include "TunnelWakeUps.h"
#include "WireGuardController.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstdio>
#include <optional>

namespace {

const QString appName = QStringLiteral("tarn");

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("The TARN VPN client in the tray: the icon shows the WireGuard tunnel's state, a click "
                       "opens the panel, and its menu opens the panel, connects or disconnects, and quits. "
                       "Starting it again shows the running instance's panel."));
    parser.addHelpOption();
    parser.addVersionOption();
}

// --help and --version are answered before any display is opened, so they
// work from a terminal without a desktop. Anything else waits for the GUI
// application, which takes Qt's own options (-platform, -display) first.
std::optional<int> answerWithoutDisplay(int argc, char *argv[])
{
    QCoreApplication probe(argc, argv);
    QCommandLineParser parser;
    describe(parser);
    parser.parse(QCoreApplication::arguments());
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(appName), tarn::build::version);
        return 0;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    return std::nullopt;
}

// On a Wayland desktop with Xwayland the panel goes through X: a Wayland
// client cannot place its own window, so the compositor would put the panel
// far from the tray (or centre it) and list it among the open windows. A
// user's own QT_QPA_PLATFORM or -platform still wins. Returns whether the
// choice was made here, so it is not passed on to programs the app starts.
bool preferXwayland(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            return false;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(appName);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(tarn::build::version));
    if (const std::optional<int> status = answerWithoutDisplay(argc, argv))
        return *status;

    // The panel is small and mostly still: the software renderer opens it
    // sooner and keeps no GPU context alive while the app sits in the tray.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    const bool choseXwayland = preferXwayland(argc, argv);
    QApplication app(argc, argv);
    if (choseXwayland)
        qunsetenv("QT_QPA_PLATFORM");
    QApplication::setOrganizationName(appName);
    QApplication::setApplicationDisplayName(QStringLiteral("TARN"));
    // Ties the windows to the installed menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.fellcraft.tarn"));
    // The panel comes and goes; the app lives on in the tray until Quit.
    QApplication::setQuitOnLastWindowClosed(false);

    // Unknown options and stray arguments end here, before the second-start
    // check, so a typo never pokes the running instance.
    QCommandLineParser parser;
    describe(parser);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "tarn takes no arguments. Run \"tarn --help\" for the options.\n");
        return 2;
    }

    SingleInstance instance;
    if (!instance.claim())
        return 0;

    TarnAppModel::Dependencies dependencies;
    dependencies.openUrl = [](const QUrl &page) { QDesktopServices::openUrl(page); };
    dependencies.connectsAtStart = true;
    TarnAppModel model(std::move(dependencies));
    TrayShell shell(model);
    QObject::connect(&instance, &SingleInstance::showRequested, &shell, &TrayShell::showPanel);
    // While the panel is up it already shows what an alert would say.
    DesktopNotifier notifier(nullptr, [&shell] { return shell.panel() && shell.panel()->isVisible(); });
    QObject::connect(&model, &TarnAppModel::alertRaised, &notifier, &DesktopNotifier::show);
    TunnelWakeUps wakeUps(model);
    shell.start();
    app.exec();
    return 0;
}
