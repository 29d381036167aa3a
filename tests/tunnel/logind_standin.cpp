// Stands in for logind on a private bus: owns org.freedesktop.login1 on the
// bus at the given address and, for each line on stdin, sends a signal, then
// writes "done" once the bus has taken it. A second connection that owns no
// name sends the impostor's signal.
//   logind-standin <bus address>
//   wake | sleep                 PrepareForSleep(false | true) from the owner
//   impostor-wake                PrepareForSleep(false) from the other connection
//   wake-as-text                 PrepareForSleep("false")
//   wake-without-argument        PrepareForSleep()
//   wake-elsewhere               PrepareForSleep(false) from another object path
//   mark                         tarn.test.Standin.Mark() from /standin
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");

QDBusMessage prepareForSleep(const QString &path, const QVariantList &arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, managerInterface, QStringLiteral("PrepareForSleep"));
    signal.setArguments(arguments);
    return signal;
}

// Sends, then waits for the bus's answer to a call made after it: the bus has
// routed the signal by then.
bool sendAndSettle(QDBusConnection bus, const QDBusMessage &message)
{
    if (!bus.send(message))
        return false;
    return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).isValid();
}

std::optional<QDBusMessage> messageFor(const std::string &command)
{
    if (command == "wake")
        return prepareForSleep(managerPath, { false });
    if (command == "sleep")
        return prepareForSleep(managerPath, { true });
    if (command == "wake-as-text")
        return prepareForSleep(managerPath, { QStringLiteral("false") });
    if (command == "wake-without-argument")
        return prepareForSleep(managerPath, {});
    if (command == "wake-elsewhere")
        return prepareForSleep(QStringLiteral("/org/freedesktop/login1/session/self"), { false });
    if (command == "mark")
        return QDBusMessage::createSignal(QStringLiteral("/standin"), QStringLiteral("tarn.test.Standin"),
                                          QStringLiteral("Mark"));
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: logind-standin <bus address>\n", stderr);
        return 2;
    }
    const QString address = QString::fromLocal8Bit(argv[1]);
    QDBusConnection logind = QDBusConnection::connectToBus(address, QStringLiteral("logind"));
    QDBusConnection impostor = QDBusConnection::connectToBus(address, QStringLiteral("impostor"));
    if (!logind.isConnected() || !impostor.isConnected()) {
        std::fputs("cannot reach the bus\n", stderr);
        return 1;
    }
    if (!logind.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fputs("cannot own org.freedesktop.login1\n", stderr);
        return 1;
    }
    std::cout << "ready" << std::endl;

    // The signals go out on QtDBus's own thread; this one only reads commands.
    std::string command;
    while (std::getline(std::cin, command)) {
        bool sent = false;
        if (command == "impostor-wake")
            sent = sendAndSettle(impostor, prepareForSleep(managerPath, { false }));
        else if (const auto message = messageFor(command))
            sent = sendAndSettle(logind, *message);
        std::cout << (sent ? "done" : "failed") << std::endl;
    }
    return 0;
}
