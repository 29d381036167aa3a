#pragma once

#include "CommandRun.h"

#include <QString>
#include <QStringList>

// What the leak world test runs: commands on this (client) side with the
// event loop turning, and work in the server side's network namespace.
namespace leaksworld {

using testsupport::inNamespace;
using testsupport::systemError;
using Run = testsupport::CommandRun;

// Runs a command to its end with the event loop turning, so that the DNS
// servers of this process answer the lookups it makes.
inline Run run(const QStringList &argv, const QByteArray &input = {})
{
    return testsupport::runCommand(argv, { .input = input, .timeoutMs = 90000, .turnEventLoop = true });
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

} // namespace leaksworld
