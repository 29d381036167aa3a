/*
 * Runs external commands for tests and lends the calling thread to another network namespace.
 * runCommand hands the child its input up front, then waits either blocking or through waitUntil,
 * and collects status and output at the end. systemError turns errno into a message.
 */
#include "CommandRun.h"

#include "TestSupport.h"

#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace testsupport {

CommandRun runCommand(const QStringList &argv, const CommandOptions &options)
{
    QProcess process;
    process.setProcessEnvironment(options.environment);
    process.start(argv.first(), argv.mid(1));
    process.write(options.input);
    process.closeWriteChannel();
    // waitUntil keeps this process's events flowing between checks, while waitForFinished blocks
    // them.
    const bool finished = options.turnEventLoop
        ? waitUntil([&] { return process.state() == QProcess::NotRunning; }, options.timeoutMs)
        : process.waitForFinished(options.timeoutMs);
    CommandRun result;
    if (!finished) {
        process.kill();
        process.waitForFinished();
        result.err = argv.join(u' ') + QStringLiteral(" did not finish");
        return result;
    }
    // A crashed child, such as one ended by a signal, reports -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString systemError(const char *what)
{
    // Call it right after the failing call, before another one overwrites errno.
    return QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool inNamespace(const QString &nsPath, const std::function<void()> &work)
{
    // The way back is opened first: without it the switch is not attempted.
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int other = ::open(QFile::encodeName(nsPath).constData(), O_RDONLY | O_CLOEXEC);
    const bool entered = own >= 0 && other >= 0 && ::setns(other, CLONE_NEWNET) == 0;
    if (entered) {
        work();
        ::setns(own, CLONE_NEWNET);
    }
    if (own >= 0)
        ::close(own);
    if (other >= 0)
        ::close(other);
    // False means work was not run.
    return entered;
}

} // namespace testsupport
