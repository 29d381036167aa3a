#include "CommandRunner.h"

#include <QCoroSignal>

#include <ranges>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringDecoder>

namespace CommandRunner {

namespace {

    // pkexec prefixes every failure of its own with this, before the reason.
    constexpr auto launcherFailurePrefix = "Error executing command as another user: ";
    constexpr int launcherDismissedExit = 126;
    constexpr int launcherFailedExit = 127;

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

QString shellQuote(const QString &word)
{
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString wgQuickCommandLine(const QString &binary, const QString &verb, const QString &configPath)
{
    return QStringLiteral("PATH=") + shellQuote(QString::fromLatin1(toolSearchPath)) + u' ' + shellQuote(binary) + u' '
        + shellQuote(verb) + u' ' + shellQuote(configPath);
}

QString appleScriptFor(const QString &commandLine)
{
    // Backslashes first, so that the ones added for quotes are not doubled.
    QString escaped = commandLine;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return QStringLiteral("do shell script \"") + escaped + QStringLiteral("\" with administrator privileges");
}

QString cleanErrorOutput(const QString &text)
{
    QString trimmed = text.trimmed();
    if (trimmed.contains(QStringLiteral("User canceled")) || trimmed.contains(QStringLiteral("(-128)")))
        return authorizationCancelled();

    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{000B}\\x{000C}\\x{0085}\\x{2028}\\x{2029}]"));
    const QStringList lines = trimmed.split(lineBreak);
    for (const QString &line : std::views::reverse(lines)) {
        if (!isBlank(line))
            return line;
    }
    return trimmed;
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

ShellRunResult interpretLauncherResult(ShellRunResult result)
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

QCoro::Task<ShellRunResult> runDirectProcess(QString executable, QStringList arguments,
                                             std::optional<QMap<QString, QString>> environment)
{
    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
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
    QObject::connect(&process, &QProcess::readyReadStandardOutput,
                     [&] { standardOutput += process.readAllStandardOutput(); });
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { standardError += process.readAllStandardError(); });

    process.start(QIODevice::ReadOnly);
    // Both a finished child and one that failed to start end in NotRunning.
    while (process.state() != QProcess::NotRunning)
        co_await qCoro(&process, &QProcess::stateChanged);

    if (process.error() == QProcess::FailedToStart)
        co_return ShellRunResult { 127, QString(), process.errorString() };

    standardOutput += process.readAllStandardOutput();
    standardError += process.readAllStandardError();
    co_return ShellRunResult { process.exitCode(), decodeUtf8(standardOutput), decodeUtf8(standardError) };
}

QCoro::Task<ShellRunResult> runWgQuick(QString binary, QString verb, QString configPath, Privilege privilege)
{
    // Arguments are built before each co_await: GCC 12 mishandles literals inside one.
    if (privilege.runningAsRoot) {
        QMap<QString, QString> environment;
        environment.insert(QString::fromLatin1("PATH"), QString::fromLatin1(toolSearchPath));
        const QStringList arguments { verb, configPath };
        co_return co_await runDirectProcess(binary, arguments, environment);
    }
    const QStringList arguments { QString::fromLatin1("/bin/sh"), QString::fromLatin1("-c"),
                                  wgQuickCommandLine(binary, verb, configPath) };
    ShellRunResult result = co_await runDirectProcess(privilege.launcher, arguments);
    co_return interpretLauncherResult(std::move(result));
}

} // namespace CommandRunner
