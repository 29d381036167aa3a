/*
 * Holds, opens, closes and releases the firewall table by piping rendered text into nft, with a
 * record file as the memory between calls. hold leaves nft's own listing in that record, and state
 * compares it with a fresh listing. openService and closeService change the table only when the
 * two agree, whereas release needs just the record's presence. Failures travel up as sentences in
 * an Outcome.
 */
#include "KillSwitch.h"

#include "RootOnlyFile.h"

#include <cerrno>
#include <pwd.h>
#include <unistd.h>

namespace killswitch {

namespace {

    using tarn::helper::ToolResult;

    const std::string recordName = "block";
    // Written before the table goes in, so a helper stopped halfway leaves a
    // record that matches no listing: reported missing, never as off.
    const std::string loading = "loading\n";

    // The last non-empty line a tool printed, which is where nft and wg say why.
    std::string lastLine(const std::string &text)
    {
        // With the lines "one" and "two", each ended by a line break, end is 6 and start is 3, so
        // the result is substr(4, 3), "two". Trailing blank lines are skipped the same way.
        std::size_t end = text.find_last_not_of(" \t\r\n");
        if (end == std::string::npos)
            return {};
        const std::size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1,
                           end - (start == std::string::npos ? 0 : start + 1) + 1);
    }

    std::string toolFailure(const ToolResult &result)
    {
        // The runner's own error wins, then the last line of err, or of out when err is empty. A
        // tool that printed only blanks still yields its exit code, so the message never ends in
        // nothing.
        if (!result.error.empty())
            return result.error;
        const std::string said = lastLine(result.err.empty() ? result.out : result.err);
        return said.empty() ? "exit " + std::to_string(result.exitCode) : said;
    }

    std::optional<std::uint32_t> userId(const char *name)
    {
        const passwd *entry = ::getpwnam(name);
        if (entry == nullptr)
            return std::nullopt;
        return entry->pw_uid;
    }

} // namespace

KillSwitch::KillSwitch()
    : KillSwitch(Setup())
{ }

KillSwitch::KillSwitch(Setup setup)
    : m_setup(std::move(setup))
{ }

Exceptions KillSwitch::systemExceptions()
{
    Exceptions exceptions;
    // Where this account does not exist the list stays empty, and renderRuleset falls back to user
    // 0.
    if (const auto network = userId("systemd-network"))
        exceptions.dhcpUsers.push_back(*network);
    return exceptions;
}

std::vector<std::uint32_t> KillSwitch::systemResolvingUsers()
{
    std::vector<std::uint32_t> users { 0 };
    if (const auto resolver = userId("systemd-resolve"))
        users.push_back(*resolver);
    return users;
}

Outcome KillSwitch::hold(const Fwmark &acceptedMark)
{
    if (auto problem = tarn::helper::writeRootOnlyFile(m_setup.stateDirectory, recordName, loading))
        return Outcome::failure("Kill switch: " + *problem);
    // nft applies the text as one transaction, so a failed reload leaves an earlier table in
    // force. The record already holds the placeholder by then, and state answers missing until a
    // later hold or release succeeds.
    if (Outcome loaded = load(renderRuleset(acceptedMark, m_setup.tunnelInterface, m_setup.exceptions), "load");
        !loaded.ok)
        return loaded;
    // What gets recorded is nft's listing and not the text sent, because nft prints rules in its
    // own form and state compares the two byte for byte. If listing fails, the placeholder stays,
    // so release still knows there is a table to remove.
    const std::optional<std::string> listing = listTable();
    if (!listing)
        return Outcome::failure("Kill switch: the firewall table was loaded but cannot be listed.");
    if (auto problem = tarn::helper::writeRootOnlyFile(m_setup.stateDirectory, recordName, *listing))
        return Outcome::failure("Kill switch: " + *problem);
    return Outcome {};
}

Outcome KillSwitch::release()
{
    // Without a record nft is not run at all, so releasing twice succeeds.
    if (!recorded())
        return Outcome {};
    // The table goes before the record. In the other order, a failed removal would leave the table
    // dropping traffic while the next release returned early at the check above.
    if (Outcome removed = load(renderRemoval(), "remove"); !removed.ok)
        return removed;
    if (auto problem = tarn::helper::removeRootOnlyFile(m_setup.stateDirectory, recordName))
        return Outcome::failure("Kill switch: " + *problem);
    return Outcome {};
}

Block KillSwitch::state() const
{
    const std::optional<std::string> record = tarn::helper::readRootOnlyFile(m_setup.stateDirectory, recordName);
    // A failed read alone does not mean off: recorded tells an absent file from one that is there
    // but unreadable, which counts as missing.
    if (!record)
        return recorded() ? Block::missing : Block::off;
    const std::optional<std::string> listing = listTable();
    return listing && *listing == *record ? Block::held : Block::missing;
}

Outcome KillSwitch::openService(const Opening &opening)
{
    if (state() != Block::held)
        return Outcome::failure("Kill switch: there is no block to open.");
    // The users in the request are overwritten by those of the setup, so a caller chooses
    // addresses, port and seconds but not whose DNS passes.
    Opening withUsers = opening;
    withUsers.resolvingUsers = m_setup.resolvingUsers;
    return load(renderOpening(withUsers), "open");
}

Outcome KillSwitch::closeService()
{
    if (state() != Block::held)
        return Outcome {};
    return load(renderClosing(), "close");
}

// A returned mark without a value is a success and means the tunnel marks nothing. The failure
// text is written only when the result itself is empty.
std::optional<Fwmark> KillSwitch::tunnelMark(std::string &failure) const
{
    if (m_setup.wg.empty()) {
        failure = "Kill switch: wg is not installed.";
        return std::nullopt;
    }
    const ToolResult result = tarn::helper::runTool(m_setup.wg, { "show", m_setup.tunnelInterface, "fwmark" });
    if (!result.succeeded()) {
        failure = "Kill switch: cannot read the tunnel's firewall mark: " + toolFailure(result);
        return std::nullopt;
    }
    std::optional<Fwmark> mark = parseFwmark(result.out);
    if (!mark)
        failure = "Kill switch: wg printed an unexpected firewall mark.";
    return mark;
}

Outcome KillSwitch::load(const std::string &ruleset, const std::string &action)
{
    if (m_setup.nft.empty())
        return Outcome::failure("Kill switch: nft is not installed (package nftables).");
    const ToolResult result = tarn::helper::runTool(m_setup.nft, { "-f", "-" }, ruleset);
    if (!result.succeeded())
        return Outcome::failure("Kill switch: cannot " + action + " the firewall table: " + toolFailure(result));
    return Outcome {};
}

// Terse: the opening sets' elements come and go, the rules must not.
std::optional<std::string> KillSwitch::listTable() const
{
    if (m_setup.nft.empty())
        return std::nullopt;
    const ToolResult result = tarn::helper::runTool(m_setup.nft, { "-t", "list", "table", tableFamily, tableName });
    if (!result.succeeded() || result.out.empty())
        return std::nullopt;
    return result.out;
}

bool KillSwitch::recorded() const
{
    // A record that cannot be read still says the block was asked for.
    const std::string path = m_setup.stateDirectory + "/" + recordName;
    return ::access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

} // namespace killswitch
