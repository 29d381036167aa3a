// Brings the tunnel up once, as whoever runs it, and prints the outcome:
//   tarn-polkit-client <helper> <configuration> <settings file>
// The polkit test runs it as an unprivileged user, so the real pkexec decides.

#include "WireGuardController.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QSettings>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4)
        return 2;
    WireGuardController::Environment environment;
    environment.wgQuickCandidates = { QStringLiteral("/usr/bin/wg-quick") };
    environment.helperPath = arguments.at(1);
    environment.configPath = arguments.at(2);
    environment.settings = std::make_shared<QSettings>(arguments.at(3), QSettings::IniFormat);
    environment.interfaceName = QStringLiteral("tarnnone0");
    environment.pollInterval = std::chrono::hours(1);
    WireGuardController controller(environment);
    QCoro::waitFor(controller.up(QStringLiteral("de"), std::nullopt));
    const TunnelState state = controller.state();
    QTextStream out(stdout);
    if (state.isConnected())
        out << "connected\n";
    else
        out << "error: " << state.message() << '\n';
    return 0;
}
