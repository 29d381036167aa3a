#pragma once

#include "TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <unistd.h>

// What the leak world test runs: commands on this (client) side with the
// event loop turning, and work in the server side's network namespace.
namespace leaksworld {

inline QString systemError(const char *what)
{
    return QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a command to its end with the event loop turning, so that the DNS
// servers of this process answer the lookups it makes.
inline Run run(const QStringList &argv, const QByteArray &input = {})
{
    QProcess process;
    process.start(argv.first(), argv.mid(1));
    process.write(input);
    process.closeWriteChannel();
    Run result;
    if (!testsupport::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 90000)) {
        process.kill();
        process.waitForFinished();
        result.err = argv.join(u' ') + QStringLiteral(" did not finish");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

inline QString serverNamespace()
{
    return QStringLiteral("/proc/%1/ns/net").arg(qEnvironmentVariable("TARN_WORLD_SERVER_PID"));
}

inline Run onServer(const QStringList &argv)
{
    return run(QStringList { "nsenter", "--target", qEnvironmentVariable("TARN_WORLD_SERVER_PID"), "--net", "--" }
               + argv);
}

// Runs a function with this thread in another network namespace: the
// sockets it opens stay there.
inline bool inNamespace(const QString &nsPath, const std::function<void()> &work)
{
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
    return entered;
}

} // namespace leaksworld
