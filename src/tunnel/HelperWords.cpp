/*
 * Puts a helper call's outcome into a line for the user: cleaned error text goes through a table
 * of known complaints, and fixed sentences fill in when the helper said nothing.
 */
#include "HelperWords.h"

#include "CommandRunner.h"

namespace {

// The tools' usual complaints about a machine that cannot carry the tunnel,
// in the words a user can act on; anything else is shown as the tool said it.
QString inUsersWords(const QString &line)
{
    struct Known {
        const char *said;
        const char *meaning;
    };
    // The first entry found in the line wins, so a narrower phrase belongs above a broader one
    // that it contains.
    static constexpr Known known[] = {
        { "Operation not supported",
          "WireGuard is not available on this system: install wireguard-go, or use a kernel with WireGuard." },
        { "resolvconf: command not found", "The tunnel's DNS cannot be set: install openresolv or systemd-resolved." },
        { "Unable to access interface: Protocol not supported",
          "WireGuard is not available on this system: install wireguard-go, or use a kernel with WireGuard." },
        { "RTNETLINK answers: File exists", "An address or route the tunnel needs is already in use." },
    };
    for (const Known &entry : known) {
        // A case-sensitive match anywhere in the line replaces the whole line.
        if (line.contains(QLatin1String(entry.said)))
            return QString::fromLatin1(entry.meaning);
    }
    return line;
}

} // namespace

namespace HelperWords {

QString failureText(const ProcessOutcome &result)
{
    return inUsersWords(CommandRunner::cleanErrorOutput(result.stderrText));
}

QString helperFailure(const ProcessOutcome &result, const QString &verb)
{
    // The helper's own words come first, then the exit code; a silent exit with 0 leaves the
    // absent report as the complaint.
    QString said = failureText(result);
    if (!said.isEmpty())
        return said;
    if (result.exitCode != 0)
        return QStringLiteral("tarn-helper %1 failed (exit %2).").arg(verb).arg(result.exitCode);
    return QStringLiteral("tarn-helper %1 gave no report of the tunnel.").arg(verb);
}

std::optional<QString> foreignNote(const tarn::helper::StatusReport &report)
{
    // front() needs a non-empty list. Only the first interface is named.
    if (report.foreignInterfaces.empty())
        return std::nullopt;
    return QStringLiteral("Another WireGuard tunnel (%1) is up.")
        .arg(QString::fromStdString(report.foreignInterfaces.front()));
}

} // namespace HelperWords
