#pragma once

#include "ShellRunResult.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Runs wg-quick (directly as root, otherwise through a privileged launcher)
// and turns what tools print into one short line for the user. Stateless.
namespace CommandRunner {

// PATH for wg-quick in both ways of running it: Homebrew's prefixes first,
// then the system directories.
inline constexpr auto toolSearchPath = "/opt/homebrew/bin:/usr/local/bin:/usr/sbin:/sbin:/usr/bin:/bin";

// How wg-quick gets administrator rights when the process is not root.
struct Privilege {
    bool runningAsRoot = false;
    // Run as: launcher /bin/sh -c <command line>.
    QString launcher = QStringLiteral("/usr/bin/pkexec");
};

// One shell word: enclosed in single quotes, each single quote written as '\''.
QString shellQuote(const QString &word);

// PATH='<search path>' '<binary>' '<verb>' '<config path>', nothing more.
QString wgQuickCommandLine(const QString &binary, const QString &verb, const QString &configPath);

// The AppleScript that runs a shell command line behind the administrator
// prompt (macOS): do shell script "<escaped>" with administrator privileges.
QString appleScriptFor(const QString &commandLine);

// The last meaningful line of a tool's complaint; "Authorization cancelled."
// when the macOS prompt was cancelled.
QString cleanErrorOutput(const QString &text);

// UTF-8 text of the bytes, or empty text when they are not valid UTF-8.
QString decodeUtf8(const QByteArray &bytes);

// The privileged launcher's own outcomes (dialog dismissed, not authorized,
// no authentication agent) told apart from the tool's: the launcher's replace
// the error text with a clear message; everything else passes unchanged.
ShellRunResult interpretLauncherResult(ShellRunResult result);

// Starts the executable with the arguments as given (no shell) and waits, without
// blocking the event loop, until it exits; both streams are read while it runs.
// A given environment is laid over a copy of the current one.
QCoro::Task<ShellRunResult> runDirectProcess(QString executable, QStringList arguments,
                                             std::optional<QMap<QString, QString>> environment = std::nullopt);

// wg-quick <verb> <config path>: directly with PATH = toolSearchPath as root,
// otherwise as launcher /bin/sh -c <wgQuickCommandLine>. Never throws.
QCoro::Task<ShellRunResult> runWgQuick(QString binary, QString verb, QString configPath, Privilege privilege);

} // namespace CommandRunner
