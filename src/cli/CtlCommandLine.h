#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace ctl {

enum class Command {
    Status,
    Login,
    CreateAccount,
    Logout,
    Regions,
    Select,
    Connect,
    Disconnect,
    Devices,
    Revoke,
    Balance,
    Deposit,
    Exports,
    KillSwitch,
    AutoReconnect,
    Notifications,
    Watch,
    AutoConnect,
    Lockdown,
    Check,
};

// One row of the command table: what `--help` lists and what the parser checks.
struct CommandInfo {
    Command command;
    QString name;
    // The argument as --help writes it ("<region-id>", "[on|off]"), or empty.
    QString argumentSyntax;
    QString summary;
    int minArguments = 0;
    int maxArguments = 0;
    // When not empty, the only values the argument may take.
    QStringList allowedValues;
};

// Every command, in the order --help lists them.
const QList<CommandInfo> &commandTable();
const CommandInfo &commandInfo(Command command);

struct Invocation {
    enum class Kind { Run, Help, Version };
    Kind kind = Kind::Run;
    Command command = Command::Status;
    std::optional<QString> argument;
    bool json = false;
};

// A parse either gives an invocation or a usage error (exit status 2).
struct ParseResult {
    std::optional<Invocation> invocation;
    QString usageError;
};

// Parses the arguments after the program name. Options may stand anywhere;
// "--" ends them.
ParseResult parseArguments(const QStringList &arguments);

// The full --help text, every command with its argument and summary.
QString helpText();
QString versionText();
// The line printed under a usage error.
QString usageHint();

} // namespace ctl
