/*
 * Turns tarnctl's arguments into an Invocation or a usage error, and builds the help and version
 * texts. One constant table describes the commands: the parser takes a command's argument limits
 * and permitted values from the same row that supplies its line of help. parseArguments() first
 * sorts the arguments into options and words, then settles help and version, and only then looks
 * at the command and its argument. Nothing is run or printed here; results go back to the caller
 * as values.
 */
#include "CtlCommandLine.h"

#include "BuildConfig.h"

namespace ctl {

// The table is built on the first call and lives until the program ends, so the references and
// pointers that commandInfo() and findCommand() hand out stay valid.
const QList<CommandInfo> &commandTable()
{
    // Values follow the order of CommandInfo's fields. The syntax text is only shown, while the
    // two numbers and the value list are what the parser enforces, so they must change together:
    // "<region-id>" goes with 1 and 1, "[on|off]" with 0 and 1 and its two values.
    static const QList<CommandInfo> table = {
        { Command::Status,
          QStringLiteral("status"),
          {},
          QStringLiteral("Show the tunnel (region, endpoint), the account, the balance and the pass."),
          0,
          0,
          {} },
        { Command::Login,
          QStringLiteral("login"),
          QStringLiteral("[<number>]"),
          QStringLiteral("Sign in with a 16-digit account number. Without the number (or with \"-\") it is read "
                         "from standard input, which keeps it out of the process list and the shell history."),
          0,
          1,
          {} },
        { Command::CreateAccount,
          QStringLiteral("create-account"),
          {},
          QStringLiteral("Create an anonymous account, sign in, and print its number once. Save it offline."),
          0,
          0,
          {} },
        { Command::Logout,
          QStringLiteral("logout"),
          {},
          QStringLiteral("Sign out on this machine (takes the tunnel down first)."),
          0,
          0,
          {} },
        { Command::Regions,
          QStringLiteral("regions"),
          {},
          QStringLiteral("List the service's regions; \"*\" marks the selected one."),
          0,
          0,
          {} },
        { Command::Select,
          QStringLiteral("select"),
          QStringLiteral("<region-id>"),
          QStringLiteral("Choose a region; a connected tunnel moves to it."),
          1,
          1,
          {} },
        { Command::Connect,
          QStringLiteral("connect"),
          QStringLiteral("[<region-id>]"),
          QStringLiteral("Register this machine as a new device and bring the tunnel up, in the given region or "
                         "the selected one."),
          0,
          1,
          {} },
        { Command::Disconnect, QStringLiteral("disconnect"), {}, QStringLiteral("Take the tunnel down."), 0, 0, {} },
        { Command::Devices,
          QStringLiteral("devices"),
          {},
          QStringLiteral("List the account's devices; \"*\" marks this machine's."),
          0,
          0,
          {} },
        { Command::Revoke,
          QStringLiteral("revoke"),
          QStringLiteral("<device-id>"),
          QStringLiteral("Revoke a device (takes the tunnel down first when it is this machine's)."),
          1,
          1,
          {} },
        { Command::Balance,
          QStringLiteral("balance"),
          {},
          QStringLiteral("Show the prepaid balance and the VPN pass."),
          0,
          0,
          {} },
        { Command::Deposit,
          QStringLiteral("deposit"),
          {},
          QStringLiteral("Show the USDC deposit address, its networks, the minimum deposit and a QR code."),
          0,
          0,
          {} },
        { Command::Exports,
          QStringLiteral("exports"),
          {},
          QStringLiteral("Print the two shell export lines that point OpenAI- and Anthropic-compatible tools at the "
                         "gateway."),
          0,
          0,
          {} },
        { Command::KillSwitch,
          QStringLiteral("kill-switch"),
          QStringLiteral("[on|off]"),
          QStringLiteral("Show the kill switch, or arm (on) or disarm (off) it for the next connect."),
          0,
          1,
          { QStringLiteral("on"), QStringLiteral("off") } },
        { Command::AutoReconnect,
          QStringLiteral("auto-reconnect"),
          QStringLiteral("[on|off]"),
          QStringLiteral("Show whether a tunnel that stops answering is brought back by itself, or turn that on or "
                         "off."),
          0,
          1,
          { QStringLiteral("on"), QStringLiteral("off") } },
        { Command::Notifications,
          QStringLiteral("notifications"),
          QStringLiteral("[on|off]"),
          QStringLiteral("Show whether the app tells the desktop about drops and reconnects while its panel is "
                         "closed, or turn that on or off."),
          0,
          1,
          { QStringLiteral("on"), QStringLiteral("off") } },
        { Command::AutoConnect,
          QStringLiteral("auto-connect"),
          QStringLiteral("[on|off]"),
          QStringLiteral("Show whether the app connects to the saved region when it starts signed in, or turn that "
                         "on or off."),
          0,
          1,
          { QStringLiteral("on"), QStringLiteral("off") } },
        { Command::Lockdown,
          QStringLiteral("lockdown"),
          QStringLiteral("[on|off]"),
          QStringLiteral("Show lockdown, or turn it on (nothing leaves outside the tunnel, from boot, except the "
                         "service) or off (asks for an administrator)."),
          0,
          1,
          { QStringLiteral("on"), QStringLiteral("off") } },
        { Command::Lan,
          QStringLiteral("lan"),
          QStringLiteral("[allow|block]"),
          QStringLiteral("Show whether the local network (printers, shares, ssh on this network) passes the kill "
                         "switch and lockdown, or allow or block it."),
          0,
          1,
          { QStringLiteral("allow"), QStringLiteral("block") } },
        { Command::Watch,
          QStringLiteral("watch"),
          {},
          QStringLiteral("Keep running: print a line for every change of the tunnel (with --json, one object per "
                         "line) and bring a dead tunnel back as the app does. Ends on Ctrl-C or SIGTERM."),
          0,
          0,
          {} },
        { Command::Check,
          QStringLiteral("check"),
          {},
          QStringLiteral("Check for leaks: the default routes, the DNS servers in use and a real lookup, the kill "
                         "switch's block, the tunnel's addresses and the rules that drop LAN packets for them. "
                         "Exit status 1 when a check fails."),
          0,
          0,
          {} },
    };
    return table;
}

const CommandInfo &commandInfo(Command command)
{
    for (const CommandInfo &info : commandTable()) {
        if (info.command == command)
            return info;
    }
    // Passing a command that has no row is undefined behaviour, so a new Command value needs its
    // row before anything asks for it here.
    Q_UNREACHABLE();
}

namespace {

    // The missing invocation is what marks the failure; the text only explains it.
    ParseResult usageError(QString text)
    {
        return ParseResult { std::nullopt, std::move(text) };
    }

    // Names must match exactly, case included: "Status" does not find "status". Returns nullptr
    // when no row fits, which parseArguments() reports as an unknown command.
    const CommandInfo *findCommand(const QString &name)
    {
        for (const CommandInfo &info : commandTable()) {
            if (info.name == name)
                return &info;
        }
        return nullptr;
    }

} // namespace

// Works in two stages. The loop takes out the options and keeps the other arguments in order as
// words; after it, the first word is the command and the next its argument. So "--json select x"
// and "select x --json" give the same invocation.
ParseResult parseArguments(const QStringList &arguments)
{
    Invocation invocation;
    bool wantsHelp = false;
    bool wantsVersion = false;
    bool optionsEnded = false;
    QStringList words;
    for (const QString &argument : arguments) {
        // Only the first "--" is dropped. A later one fails this test because optionsEnded is set,
        // and is kept as a word.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            wantsHelp = true;
        } else if (!optionsEnded && (argument == QLatin1String("--version") || argument == QLatin1String("-V"))) {
            wantsVersion = true;
        } else if (!optionsEnded && argument == QLatin1String("--json")) {
            invocation.json = true;
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-")) {
            // This returns at once, so an unknown option is an error even when --help stands
            // beside it. A lone "-" is let through as a word, since login takes it to mean
            // standard input.
            return usageError(QStringLiteral("Unknown option \"%1\".").arg(argument));
        } else {
            words.append(argument);
        }
    }

    // Help comes before the checks on words, so "tarnctl --help" needs no command and "tarnctl
    // nonsense --help" still shows the help. It also wins when --version is given too.
    if (wantsHelp) {
        invocation.kind = Invocation::Kind::Help;
        return ParseResult { invocation, {} };
    }
    if (wantsVersion) {
        invocation.kind = Invocation::Kind::Version;
        return ParseResult { invocation, {} };
    }
    if (words.isEmpty())
        return usageError(QStringLiteral("No command given."));

    const CommandInfo *info = findCommand(words.first());
    if (!info)
        return usageError(QStringLiteral("Unknown command \"%1\".").arg(words.first()));
    // The command's own name is not counted: "select a b" gives 2, which is over that row's
    // maximum of 1.
    const qsizetype given = words.size() - 1;
    // Built ahead of the checks because each of the three below answers with it, for example
    // "tarnctl select <region-id>".
    const QString usage = info->argumentSyntax.isEmpty()
        ? QStringLiteral("tarnctl %1").arg(info->name)
        : QStringLiteral("tarnctl %1 %2").arg(info->name, info->argumentSyntax);
    if (given < info->minArguments || given > info->maxArguments)
        return usageError(QStringLiteral("Usage: %1").arg(usage));
    invocation.command = info->command;
    // No row allows more than one argument, and only one is stored. A row with a higher maximum
    // would pass the count check, but its arguments would not reach the invocation without a
    // change here.
    if (given == 1) {
        const QString &value = words.at(1);
        // An argument of blanks alone, as from an unset shell variable in quotes, counts as a
        // usage error. Trimming is for this test only; the value is stored as it was typed.
        if (value.trimmed().isEmpty())
            return usageError(QStringLiteral("Usage: %1").arg(usage));
        // The comparison is case-sensitive, so "ON" is refused where "on" is allowed. An empty
        // list means that the parser does not restrict the value.
        if (!info->allowedValues.isEmpty() && !info->allowedValues.contains(value))
            return usageError(QStringLiteral("Usage: %1").arg(usage));
        // Without an argument the optional stays empty. Later code relies on that: startUpFor()
        // reads an empty one for connect as no region named.
        invocation.argument = value;
    }
    return ParseResult { invocation, {} };
}

// Lays the commands out in two columns. A first pass over the table finds the widest name with its
// argument, and a second prints each row with its summary wrapped in the space that is left.
QString helpText()
{
    constexpr qsizetype helpWidth = 80;
    QString text = QStringLiteral("Usage: tarnctl [--json] <command> [<argument>]\n"
                                  "\n"
                                  "The command line of the TARN VPN client. It shares the tray app's account,\n"
                                  "keychain, preferences and WireGuard configuration, and its commands do what\n"
                                  "the panel's buttons do.\n"
                                  "\n"
                                  "Commands:\n");
    qsizetype width = 0;
    // Holds one entry per table row in the same order, because the second loop uses one index for
    // both lists.
    QStringList heads;
    for (const CommandInfo &info : commandTable()) {
        heads.append(info.argumentSyntax.isEmpty() ? info.name : info.name + QLatin1Char(' ') + info.argumentSyntax);
        width = std::max(width, heads.last().size());
    }
    // Summaries wrap under themselves to fit 80 columns.
    const qsizetype indent = width + 4;
    // The indent is the two leading blanks, the column and the two blanks after it. The widest
    // entry, "auto-reconnect [on|off]", has 23 characters, so summaries start after 27 and have 53
    // columns.
    for (qsizetype i = 0; i < commandTable().size(); ++i) {
        QString line = QStringLiteral("  %1  ").arg(heads.at(i).leftJustified(width));
        bool lineHasWord = false;
        for (const QString &word : commandTable().at(i).summary.split(QLatin1Char(' '))) {
            // The 1 stands for the blank before the word, and a line of exactly 80 characters
            // still fits. The first word on a line is not tested, so one too long for the column
            // overflows instead of leaving an empty line before it.
            if (lineHasWord && line.size() + 1 + word.size() > helpWidth) {
                text += line + QLatin1Char('\n');
                line = QString(indent, QLatin1Char(' '));
                lineHasWord = false;
            }
            line += (lineHasWord ? QStringLiteral(" ") : QString()) + word;
            lineHasWord = true;
        }
        // The loop writes a line out only when the next word does not fit, so the last line of
        // each summary is still pending here.
        text += line + QLatin1Char('\n');
    }
    // exclude has no row in the table, so the loop above does not list it and its text is wrapped
    // and aligned by hand.
    text += QStringLiteral("\n"
                           "Programs outside the tunnel:\n"
                           "  exclude -- <command> [<argument>...]\n"
                           "              Run the command outside the tunnel: its traffic, and that of\n"
                           "              every program it starts, leaves by the normal route.\n"
                           "  exclude --list        The programs running outside the tunnel.\n"
                           "  exclude --stop <pid>  Put one back in the tunnel.\n");
    // Scripts depend on the exit statuses named here, so this text has to change along with them.
    text += QStringLiteral("\n"
                           "Options:\n"
                           "  --json     Print one JSON object per command, for scripts.\n"
                           "  --help     Show this text.\n"
                           "  --version  Show the version.\n"
                           "\n"
                           "Notices go to standard output and errors to standard error, worded as the app\n"
                           "words them. Exit status: 0 success, 1 the operation ended with an error,\n"
                           "2 usage error.\n"
                           "TARN_API_BASE overrides the service's address.\n");
    return text;
}

QString versionText()
{
    // The line break is part of this text, as in helpText(), while usageHint() leaves it to the
    // caller.
    return QStringLiteral("tarnctl %1\n").arg(QLatin1String(tarn::build::version));
}

QString usageHint()
{
    return QStringLiteral("Run \"tarnctl --help\" for the commands.");
}

} // namespace ctl
