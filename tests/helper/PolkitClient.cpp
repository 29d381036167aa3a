// Brings the tunnel up once (or asks for its state), as whoever runs it, and
// prints the outcome:
//   tarn-polkit-client <helper> <configuration> <settings file> up|status
// The polkit test runs it as an unprivileged user, so the real pkexec decides.
// The configuration file is read here, as that user, and its bytes handed to up.

#include "WireGuardController.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QSettings>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5)
        return 2;
    WireGuardController::Environment environment;
    environment.wgQuickCandidates = { QStringLiteral("/usr/bin/wg-quick") };
    environment.helperPath = arguments.at(1);
    environment.settings = std::make_shared<QSettings>(arguments.at(3), QSettings::IniFormat);
    environment.pollInterval = std::chrono::hours(1);
    WireGuardController controller(environment);
    QTextStream out(stdout);
    if (arguments.at(4) == QLatin1String("status")) {
        QCoro::waitFor(controller.refreshLiveStatus(true));
        if (const auto failure = controller.lastStatusNote())
            out << "status: " << *failure << '\n';
        else
            out << "status: tunnel " << (controller.state().isConnected() ? "up" : "down") << ", block "
                << (controller.killSwitchBlocking() ? "held" : "off") << '\n';
        return 0;
    }
    QFile config(arguments.at(2));
    const QByteArray configuration = config.open(QIODevice::ReadOnly) ? config.readAll() : QByteArray();
    QCoro::waitFor(controller.up(QStringLiteral("de"), std::nullopt, configuration));
    const TunnelState state = controller.state();
    if (state.isConnected())
        out << "connected\n";
    else
        out << "error: " << state.message() << '\n';
    return 0;
}
