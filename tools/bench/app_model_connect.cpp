// The running app's connect, timed: the app's own model, built as the app
// builds it (service from TARN_API_BASE, the user's keychain and settings,
// the real tunnel controller), started once and then driven one word per
// line on standard input, as the panel's button drives it:
//   connect     prints "connect <ms to the flow's end> <ms until the tunnel was up>"
//   disconnect  prints "disconnect <ms>"
// A flow that ends without the expected tunnel prints "error <text>" and the
// driver stops. It prints "ready" once the model has started. Used by
// tools/bench/connect-bench.sh inside the namespace world.
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QSocketNotifier>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

void say(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Lines of standard input, waited for on the event loop so the model's own
// work (the live status poll) goes on between commands.
class InputLines
{
public:
    InputLines()
        : m_notifier(STDIN_FILENO, QSocketNotifier::Read)
    { }

    // The next line without its newline; nothing at the end of input.
    QCoro::Task<std::optional<QByteArray>> next()
    {
        while (true) {
            if (const qsizetype end = m_buffer.indexOf('\n'); end >= 0) {
                QByteArray line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                co_return line;
            }
            co_await qCoro(&m_notifier, &QSocketNotifier::activated);
            char chunk[256];
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0)
                co_return std::nullopt;
            m_buffer.append(chunk, got);
        }
    }

private:
    QSocketNotifier m_notifier;
    QByteArray m_buffer;
};

QString millis(qint64 nanoseconds)
{
    return QString::number(double(nanoseconds) / 1e6, 'f', 1);
}

QCoro::Task<int> drive(TarnAppModel &model)
{
    co_await model.untilBootstrapped();
    say(QStringLiteral("ready"));

    WireGuardController *tunnel = model.wireGuard();
    InputLines input;
    while (const std::optional<QByteArray> command = co_await input.next()) {
        const bool connecting = *command == "connect";
        if (!connecting && *command != "disconnect") {
            say(QStringLiteral("error unknown command"));
            co_return 2;
        }
        // The poll may have seen the bare runs' interface in between: look again, untimed.
        co_await tunnel->refreshLiveStatus();
        if (tunnel->state().isConnected() == connecting) {
            say(QStringLiteral("error the tunnel is already %1")
                    .arg(connecting ? QStringLiteral("up") : QStringLiteral("down")));
            co_return 1;
        }
        QElapsedTimer clock;
        qint64 upAt = -1;
        const QMetaObject::Connection watch = QObject::connect(tunnel, &WireGuardController::stateChanged, [&] {
            if (upAt < 0 && tunnel->state().isConnected())
                upAt = clock.nsecsElapsed();
        });
        clock.start();
        co_await model.toggleConnection();
        const qint64 flow = clock.nsecsElapsed();
        QObject::disconnect(watch);

        if (tunnel->state().isConnected() != connecting) {
            const QString why = model.errorMessage().value_or(tunnel->state().message());
            say(QStringLiteral("error %1").arg(why));
            co_return 1;
        }
        say(connecting ? QStringLiteral("connect %1 %2").arg(millis(flow), millis(upAt))
                       : QStringLiteral("disconnect %1").arg(millis(flow)));
    }
    co_return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TarnAppModel model;
    return QCoro::waitFor(drive(model));
}
