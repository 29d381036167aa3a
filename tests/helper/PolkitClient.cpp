// Brings the tunnel up or down once, turns lockdown off, or asks for the
// state, as whoever runs it, and prints the outcome:
//   tarn-polkit-client <helper> <configuration> <settings file> <verb>
// up, down, lockdown-off and status go through the app's controller; any
// other verb is run once the way the controller runs the helper, printing
// "helper ran" when the helper's report came back, else the error.
// The polkit test runs it as an unprivileged user, so the real pkexec decides.
// It starts once a line arrives on standard input, so the test can register
// an authentication agent for this very process first. The configuration file
// is read here, as that user, and its bytes handed to up.

#include "CommandRunner.h"
#include "HelperProtocol.h"
#include "WireGuardController.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QFile>
#include <QSettings>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 5)
        return 2;
    char go[8] = {};
    if (std::fgets(go, sizeof go, stdin) == nullptr)
        return 2;
    const QString verb = arguments.at(4);
    QTextStream out(stdout);
    const QStringList throughController { QStringLiteral("up"), QStringLiteral("down"), QStringLiteral("lockdown-off"),
                                          QStringLiteral("status") };
    if (!throughController.contains(verb)) {
        // What the helper is given matters not here, only who may run it.
        const QByteArray input = verb == QLatin1String("open-service") || verb == QLatin1String("lockdown-on")
            ? QByteArray("192.0.2.10:443\n")
            : QByteArray();
        const ProcessOutcome result = QCoro::waitFor(CommandRunner::runHelper(
            verb, input, CommandRunner::Privilege { false, QStringLiteral("/usr/bin/pkexec"), arguments.at(1) }));
        if (tarn::helper::parseStatusReport(result.stdoutText.toStdString()))
            out << "helper ran\n";
        else
            out << "error: " << CommandRunner::cleanErrorOutput(result.stderrText) << '\n';
        return 0;
    }
    WireGuardController::Environment environment;
    environment.wgQuickCandidates = { QStringLiteral("/usr/bin/wg-quick") };
    environment.helperPath = arguments.at(1);
    environment.settings = std::make_shared<QSettings>(arguments.at(3), QSettings::IniFormat);
    environment.pollInterval = std::chrono::hours(1);
    WireGuardController controller(environment);
    if (verb == QLatin1String("status")) {
        QCoro::waitFor(controller.refreshLiveStatus(true));
        if (const auto failure = controller.lastStatusNote())
            out << "status: " << *failure << '\n';
        else
            out << "status: tunnel " << (controller.state().isConnected() ? "up" : "down") << ", block "
                << (controller.killSwitchBlocking() ? "held" : "off") << '\n';
        return 0;
    }
    if (verb == QLatin1String("lockdown-off")) {
        const std::optional<QString> failure = QCoro::waitFor(controller.applyLockdown(false));
        out << (failure ? "error: " + *failure : QStringLiteral("lockdown off")) << '\n';
        return 0;
    }
    if (verb == QLatin1String("down")) {
        QCoro::waitFor(controller.down());
    } else {
        QFile config(arguments.at(2));
        const QByteArray configuration = config.open(QIODevice::ReadOnly) ? config.readAll() : QByteArray();
        QCoro::waitFor(controller.up(QStringLiteral("de"), std::nullopt, configuration));
    }
    const TunnelState state = controller.state();
    if (state.kind() == TunnelState::Kind::Error)
        out << "error: " << state.message() << '\n';
    else
        out << (state.isConnected() ? "connected" : "disconnected") << '\n';
    return 0;
}
