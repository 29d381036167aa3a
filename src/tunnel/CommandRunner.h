#pragma once

#include "ProcessOutcome.h"

#include <QByteArray>
#include <QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// Runs the root helper that runs wg-quick (directly as root, otherwise through
// a privileged launcher) and turns what tools print into one short line for
// the user. Stateless.
namespace CommandRunner {

// How the root helper is reached: directly when the process is root,
// otherwise through the privileged launcher (pkexec <helper> <verb>).
// How long a helper run may take before it is given up: the verb's own work,
// plus, through the launcher, a person answering a password prompt (every
// verb but status may ask for one).
std::chrono::milliseconds helperTimeLimit(const QString &verb, bool throughLauncher);

// The user-facing sentence for a run given up at its limit, e.g.
// "TARN gave up on connecting after 7 minutes."
QString helperTimedOutMessage(const QString &verb, std::chrono::milliseconds limit);

struct Privilege {
    bool runningAsRoot = false;
    QString launcher = QStringLiteral("/usr/bin/pkexec");
    // Absolute path of tarn-helper.
    QString helper;
    // The limit for each run; helperTimeLimit unless a test or a packager sets one.
    std::function<std::chrono::milliseconds(const QString &verb, bool throughLauncher)> timeLimit = helperTimeLimit;
};

// The last meaningful line of a tool's complaint: not blank, and not one of
// wg-quick's echoed commands.
QString cleanErrorOutput(const QString &text);

// UTF-8 text of the bytes, or empty text when they are not valid UTF-8.
QString decodeUtf8(const QByteArray &bytes);

// The helper's refusal of the configuration (its own exit status and line)
// becomes a message that says so; its other lines lose the helper's name.
ProcessOutcome interpretHelperResult(ProcessOutcome result);

// The privileged launcher's own outcomes (dialog dismissed, not authorized,
// no authentication agent) told apart from the tool's: the launcher's replace
// the error text with a clear message; everything else passes unchanged.
ProcessOutcome interpretLauncherResult(ProcessOutcome result);

// Starts the executable with the arguments as given (no shell) and waits, without
// blocking the event loop, until it exits; both streams are read while it runs.
// A given environment is laid over a copy of the current one. Given input is
// the child's whole standard input; otherwise it shares the caller's. With a
// time limit, a child still running at the limit is killed (where this
// process may) and no longer waited for: the result says timedOut.
QCoro::Task<ProcessOutcome> runDirectProcess(QString executable, QStringList arguments,
                                             std::optional<QMap<QString, QString>> environment = std::nullopt,
                                             std::optional<QByteArray> standardInput = std::nullopt,
                                             std::optional<std::chrono::milliseconds> timeLimit = std::nullopt);

// helper <verb> with the configuration's bytes on its standard input: directly
// as root, otherwise as launcher <helper> <verb>, within the privilege's time
// limit for the verb (given up, the error text says so). Never throws.
QCoro::Task<ProcessOutcome> runHelper(QString verb, QByteArray configuration, Privilege privilege);

} // namespace CommandRunner
