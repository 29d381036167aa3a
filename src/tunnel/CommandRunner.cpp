#include "CommandRunner.h"

#include "HelperProtocol.h"
#include "HelperVerb.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <optional>
#include <ranges>

namespace CommandRunner {

namespace {

    // Waits until the process is no longer running, or the time limit
    // passes, and resumes once. The resume is posted to an object of the
    // wait's own: a signal that fires twice, or after the wait ended, can
    // never reach a wait that is gone, and no process signal is still being
    // emitted when the waiting code goes on (and may destroy the process).
    class ProcessEnd
    {
    public:
        ProcessEnd(QProcess &process, std::optional<std::chrono::milliseconds> limit)
            : m_process(&process)
            , m_limit(limit)
            , m_wait(std::make_unique<Wait>())
        { }

        bool await_ready() const { return m_process->state() == QProcess::NotRunning; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            Wait *wait = m_wait.get();
            wait->waiting = waiting;
            QProcess *process = m_process;
            QObject::connect(process, &QProcess::stateChanged, &wait->context,
                             [process, wait](QProcess::ProcessState state) {
                                 if (state == QProcess::NotRunning)
                                     resumeLater(*process, *wait);
                             });
            if (m_limit) {
                wait->timer.setSingleShot(true);
                QObject::connect(&wait->timer, &QTimer::timeout, &wait->context,
                                 [process, wait] { resumeLater(*process, *wait); });
                wait->timer.start(*m_limit);
            }
        }
        void await_resume() { }

    private:
        struct Wait {
            std::coroutine_handle<> waiting;
            QTimer timer;
            // Declared last, so it goes first: its posted resume goes with it.
            QObject context;
        };

        static void resumeLater(QProcess &process, Wait &wait)
        {
            QObject::disconnect(&process, nullptr, &wait.context, nullptr);
            wait.timer.stop();
            QMetaObject::invokeMethod(
                &wait.context,
                [&wait] {
                    if (const std::coroutine_handle<> waiting = std::exchange(wait.waiting, {}))
                        waiting.resume();
                },
                Qt::QueuedConnection);
        }

        QProcess *m_process;
        std::optional<std::chrono::milliseconds> m_limit;
        std::unique_ptr<Wait> m_wait;
    };

    // pkexec prefixes every failure of its own with this, before the reason.
    constexpr auto launcherFailurePrefix = "Error executing command as another user: ";
    constexpr int launcherDismissedExit = 126;
    constexpr int launcherFailedExit = 127;
    // What a run given up at its time limit reports, as timeout(1) does.
    constexpr int timedOutExit = 124;

    QString authorizationCancelled()
    {
        return QStringLiteral("Authorization cancelled.");
    }

    bool isBlank(const QString &line)
    {
        for (const QChar c : line) {
            if (c != u' ' && c != u'\t')
                return false;
        }
        return true;
    }

    // wg-quick echoes each command it runs after "[#] ": what it did, never why it failed.
    bool isTraceLine(const QString &line)
    {
        return line.startsWith(QStringLiteral("[#] ")) || line == QStringLiteral("[#]");
    }

    std::optional<QString> helperRefusalReason(const QString &errorText)
    {
        const QString prefix = QString::fromLatin1(tarn::helper::refusalPrefix.data(),
                                                   static_cast<qsizetype>(tarn::helper::refusalPrefix.size()));
        for (const QString &line : errorText.split(u'\n')) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        return std::nullopt;
    }

    std::optional<QString> launcherFailureReason(const QString &errorText)
    {
        const QString prefix = QString::fromLatin1(launcherFailurePrefix);
        for (const QString &line : errorText.split(u'\n')) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size()).trimmed();
        }
        return std::nullopt;
    }

} // namespace

QString cleanErrorOutput(const QString &text)
{
    QString trimmed = text.trimmed();
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    const QStringList lines = trimmed.split(lineBreak);
    // Counted down, not std::views::reverse: clang 14 cannot compile
    // libstdc++ 12's range views, and the sanitizer build uses clang.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (!isBlank(lines.at(i)) && !isTraceLine(lines.at(i)))
            return lines.at(i);
    }
    return {};
}

QString decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text;
}

ProcessOutcome interpretHelperResult(ProcessOutcome result)
{
    // wg-quick may exit 2 as well (a failing ip command): the helper's own line decides.
    const std::optional<QString> reason = helperRefusalReason(result.stderrText);
    if (result.exitCode == tarn::helper::refusalExitStatus && reason) {
        QString why = *reason;
        if (!why.endsWith(u'.'))
            why += u'.';
        result.stderrText = QStringLiteral("The WireGuard configuration was refused: ") + why;
        return result;
    }
    // The helper words its own failures for the user; its name is not part of them.
    const QString ownPrefix = QStringLiteral("tarn-helper: ");
    QStringList lines = result.stderrText.split(u'\n');
    for (QString &line : lines) {
        if (line.startsWith(ownPrefix))
            line.remove(0, ownPrefix.size());
    }
    result.stderrText = lines.join(u'\n');
    return result;
}

ProcessOutcome interpretLauncherResult(ProcessOutcome result)
{
    // A 127 may as well be wg-quick's own (a helper it calls is missing), so
    // only the launcher's own wording marks the launcher's failures.
    const std::optional<QString> reason = launcherFailureReason(result.stderrText);
    if (result.exitCode == launcherDismissedExit
        || (reason && reason->contains(QStringLiteral("dismissed"), Qt::CaseInsensitive))) {
        result.stderrText = authorizationCancelled();
    } else if (result.exitCode == launcherFailedExit && reason) {
        QString why = *reason;
        if (!why.endsWith(u'.'))
            why += u'.';
        result.stderrText = QStringLiteral("Authorization failed: ") + why;
    }
    return result;
}

QCoro::Task<ProcessOutcome> runDirectProcess(QString executable, QStringList arguments,
                                             std::optional<QMap<QString, QString>> environment,
                                             std::optional<QByteArray> standardInput,
                                             std::optional<std::chrono::milliseconds> timeLimit)
{
    // On the heap: a child that outlives its time limit (root's, which this
    // process may not kill) is left to finish on its own, and deletes its
    // QProcess then, instead of blocking here in the destructor.
    std::unique_ptr<QProcess> owned = std::make_unique<QProcess>();
    QProcess &process = *owned;
    process.setProgram(executable);
    process.setArguments(arguments);
    if (!standardInput)
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
    if (environment) {
        QProcessEnvironment merged = QProcessEnvironment::systemEnvironment();
        for (auto entry = environment->cbegin(); entry != environment->cend(); ++entry)
            merged.insert(entry.key(), entry.value());
        process.setProcessEnvironment(merged);
    }

    // Drained as it arrives, so a child that writes more than a pipe holds never stalls.
    QByteArray standardOutput;
    QByteArray standardError;
    const QMetaObject::Connection outputDrain = QObject::connect(
        &process, &QProcess::readyReadStandardOutput, [&] { standardOutput += process.readAllStandardOutput(); });
    const QMetaObject::Connection errorDrain = QObject::connect(
        &process, &QProcess::readyReadStandardError, [&] { standardError += process.readAllStandardError(); });

    process.start(standardInput ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    if (standardInput) {
        // Far below a pipe's capacity for a configuration; written once, then closed.
        process.write(*standardInput);
        process.closeWriteChannel();
    }
    // Both a finished child and one that failed to start end in NotRunning.
    co_await ProcessEnd(process, timeLimit);

    if (process.state() != QProcess::NotRunning) {
        QObject::disconnect(outputDrain);
        QObject::disconnect(errorDrain);
        standardOutput += process.readAllStandardOutput();
        standardError += process.readAllStandardError();
        process.kill();
        if (process.state() != QProcess::NotRunning) {
            QObject::connect(&process, &QProcess::finished, &process, &QObject::deleteLater);
            // Its output still drains, into nothing, so it never stalls on a full pipe.
            QObject::connect(&process, &QProcess::readyReadStandardOutput, &process,
                             [&process] { process.readAllStandardOutput(); });
            QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                             [&process] { process.readAllStandardError(); });
            // Owned by its own finished signal from here.
            QProcess *leftToFinish = owned.release();
            Q_UNUSED(leftToFinish);
        }
        ProcessOutcome result { timedOutExit, decodeUtf8(standardOutput), decodeUtf8(standardError) };
        result.timedOut = true;
        co_return result;
    }

    if (process.error() == QProcess::FailedToStart)
        co_return ProcessOutcome { 127, QString(), process.errorString() };

    standardOutput += process.readAllStandardOutput();
    standardError += process.readAllStandardError();
    co_return ProcessOutcome { process.exitCode(), decodeUtf8(standardOutput), decodeUtf8(standardError) };
}

std::chrono::milliseconds helperTimeLimit(const QString &verb, bool throughLauncher)
{
    using namespace std::chrono_literals;
    // Reading changes nothing and never asks for a password.
    if (verb == helperVerb(tarn::helper::verbStatus))
        return 20s;
    // wg resolves a named endpoint with retries; the rest is a few tool runs.
    const std::chrono::milliseconds work = verb == helperVerb(tarn::helper::verbUp) ? 2min : 1min;
    return throughLauncher ? work + 5min : work;
}

QString helperTimedOutMessage(const QString &verb, std::chrono::milliseconds limit)
{
    static const QMap<QString, QString> doing {
        { helperVerb(tarn::helper::verbUp), QStringLiteral("connecting") },
        { helperVerb(tarn::helper::verbDown), QStringLiteral("disconnecting") },
        { helperVerb(tarn::helper::verbHold), QStringLiteral("taking the tunnel down to reconnect") },
        { helperVerb(tarn::helper::verbRelease), QStringLiteral("lifting the kill switch") },
        { helperVerb(tarn::helper::verbArm), QStringLiteral("arming the kill switch") },
        { helperVerb(tarn::helper::verbStatus), QStringLiteral("reading the tunnel's state") },
        { helperVerb(tarn::helper::verbOpenService), QStringLiteral("opening the way to the service") },
        { helperVerb(tarn::helper::verbCloseService), QStringLiteral("closing the way to the service") },
        { helperVerb(tarn::helper::verbLockdownOn), QStringLiteral("turning lockdown on") },
        { helperVerb(tarn::helper::verbLockdownOff), QStringLiteral("turning lockdown off") },
    };
    const qint64 seconds = (limit.count() + 999) / 1000;
    const QString after = seconds % 60 == 0
        ? (seconds == 60 ? QStringLiteral("1 minute") : QStringLiteral("%1 minutes").arg(seconds / 60))
        : (seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds));
    return QStringLiteral("TARN gave up on %1 after %2.")
        .arg(doing.value(verb, QStringLiteral("running tarn-helper ") + verb), after);
}

QCoro::Task<ProcessOutcome> runHelper(QString verb, QByteArray configuration, Privilege privilege)
{
    const bool throughLauncher = !privilege.runningAsRoot;
    const std::chrono::milliseconds limit = privilege.timeLimit(verb, throughLauncher);
    // Arguments are built before each co_await: GCC 12 mishandles literals inside one.
    ProcessOutcome result;
    if (!throughLauncher) {
        const QStringList arguments { verb };
        result = interpretHelperResult(
            co_await runDirectProcess(privilege.helper, arguments, std::nullopt, configuration, limit));
    } else {
        // Started straight from this process, so the launcher's kept authorization matches it next time.
        const QStringList arguments { privilege.helper, verb };
        result = interpretHelperResult(interpretLauncherResult(
            co_await runDirectProcess(privilege.launcher, arguments, std::nullopt, configuration, limit)));
    }
    if (result.timedOut)
        result.stderrText = helperTimedOutMessage(verb, limit);
    co_return result;
}

} // namespace CommandRunner
