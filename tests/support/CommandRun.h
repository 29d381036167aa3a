#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// Commands and namespaces for the tests that build a network world as root.
namespace testsupport {

struct CommandRun {
    int exitCode = -1;
    QString out;
    QString err;
};

struct CommandOptions {
    QByteArray input;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    int timeoutMs = 60000;
    // Keeps this process's own servers (a DNS server the command asks)
    // answering while it waits.
    bool turnEventLoop = false;
};

// Runs a command to its end, or kills it once the time is up.
CommandRun runCommand(const QStringList &argv, const CommandOptions &options = {});

// "<what> failed: <errno's text>".
QString systemError(const char *what);

// Runs a function with this thread in another network namespace: the
// sockets it opens stay there.
bool inNamespace(const QString &nsPath, const std::function<void()> &work);

} // namespace testsupport
