#pragma once

#include "ShellRunResult.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// Runs the root helper that runs wg-quick (directly as root, otherwise through
// a privileged launcher) and turns what tools print into one short line for
// the user. Stateless.
namespace CommandRunner {

// How the root helper is reached: directly when the process is root,
// otherwise through the privileged launcher (pkexec <helper> <verb>).
struct Privilege {
    bool runningAsRoot = false;
    QString launcher = QStringLiteral("/usr/bin/pkexec");
    // Absolute path of tarn-helper.
    QString helper;
};

// The last meaningful line of a tool's complaint: not blank, and not one of
// wg-quick's echoed commands.
QString cleanErrorOutput(const QString &text);

// UTF-8 text of the bytes, or empty text when they are not valid UTF-8.
QString decodeUtf8(const QByteArray &bytes);

// The helper's refusal of the configuration (its own exit status and line)
// becomes a message that says so; its other lines lose the helper's name.
ShellRunResult interpretHelperResult(ShellRunResult result);

// The privileged launcher's own outcomes (dialog dismissed, not authorized,
// no authentication agent) told apart from the tool's: the launcher's replace
// the error text with a clear message; everything else passes unchanged.
ShellRunResult interpretLauncherResult(ShellRunResult result);

// Starts the executable with the arguments as given (no shell) and waits, without
// blocking the event loop, until it exits; both streams are read while it runs.
// A given environment is laid over a copy of the current one. Given input is
// the child's whole standard input; otherwise it shares the caller's.
QCoro::Task<ShellRunResult> runDirectProcess(QString executable, QStringList arguments,
                                             std::optional<QMap<QString, QString>> environment = std::nullopt,
                                             std::optional<QByteArray> standardInput = std::nullopt);

// helper <verb> with the configuration's bytes on its standard input: directly
// as root, otherwise as launcher <helper> <verb>. Never throws.
QCoro::Task<ShellRunResult> runHelper(QString verb, QByteArray configuration, Privilege privilege);

} // namespace CommandRunner
