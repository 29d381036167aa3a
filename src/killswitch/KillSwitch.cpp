/*
 * Hands rendered rulesets to nft and keeps small root-only files that say what was loaded.
 * loadBlock and guardDns share one path: write a placeholder record, load the table, list it, then
 * store that listing as the record. state and dnsGuardHeld compare a fresh listing with the stored
 * text, and openService and openResolvers go ahead only when state says the block is held. The
 * addresses let through are noted in two further files, which serviceAddresses reads back. Every
 * nft run goes through load or listTable.
 */
#include "KillSwitch.h"

#include "RootOnlyFile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <ctime>
#include <pwd.h>
#include <sys/socket.h>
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
        // For "a\nError: x\n" the last visible character is the x, the newline before it is at 1,
        // so the result is "Error: x". Searching backwards from end skips the trailing line break.
        // Text that is all white space gives an empty string.
        std::size_t end = text.find_last_not_of(" \t\r\n");
        if (end == std::string::npos)
            return {};
        const std::size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1,
                           end - (start == std::string::npos ? 0 : start + 1) + 1);
    }

    // Picks the most telling text there is: the runner's own error first, then the last line of
    // the error output, or of the normal output when the error output is empty, and at last the
    // exit code.
    std::string toolFailure(const ToolResult &result)
    {
        if (!result.error.empty())
            return result.error;
        const std::string said = lastLine(result.err.empty() ? result.out : result.err);
        return said.empty() ? "exit " + std::to_string(result.exitCode) : said;
    }

    // Beside the record: the service's addresses the table lets through for
    // lockdown, and those of the live opening with the second it ends.
    const std::string lockdownServiceName = "block-lockdown-service";
    const std::string openingName = "block-opening";
    const std::string dnsGuardRecordName = "dns-guard";

    // What one address file holds. until is absent in lockdown's list, which therefore does not
    // expire.
    struct AddressList {
        std::optional<std::int64_t> until;
        std::vector<std::string> addresses;
    };

    //   until <seconds since the epoch>   (an opening's only)
    //   address <canonical address>       (one to eight)
    std::string renderAddressList(const std::vector<std::string> &addresses, std::optional<std::int64_t> until)
    {
        std::string text = until ? "until " + std::to_string(*until) + "\n" : std::string();
        for (const std::string &address : addresses)
            text += "address " + address + "\n";
        return text;
    }

    // Reads back what renderAddressList wrote, and refuses the whole text on one bad line, so a
    // damaged file never yields part of a list.
    std::optional<AddressList> parseAddressList(std::string_view text)
    {
        AddressList list;
        bool first = true;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            // Each line must end in a line break; a last line cut short is refused, not read as a
            // shorter address.
            if (end == std::string_view::npos)
                return std::nullopt;
            const std::string_view line = text.substr(0, end);
            text.remove_prefix(end + 1);
            // An until line counts only as the first line. Further down it falls through to the
            // refusal below.
            if (first && line.starts_with("until ")) {
                const std::string_view digits = line.substr(6);
                std::int64_t value = 0;
                const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
                // The number must fill the rest of the line: "until 1700" gives 1700, while "until
                // 12x" stops at the x and is refused, as is a value too large for 64 bits.
                if (digits.empty() || error != std::errc() || stop != digits.data() + digits.size())
                    return std::nullopt;
                list.until = value;
            } else if (line.starts_with("address ")) {
                // Copied into a string because inet_pton needs a terminating null, which a view
                // into the text does not have.
                const std::string address(line.substr(8));
                unsigned char bytes[16];
                if (::inet_pton(AF_INET, address.c_str(), bytes) != 1
                    && ::inet_pton(AF_INET6, address.c_str(), bytes) != 1)
                    return std::nullopt;
                list.addresses.push_back(address);
            } else {
                return std::nullopt;
            }
            first = false;
        }
        // An until line alone is no list: at least one address must follow it.
        if (list.addresses.empty() || list.addresses.size() > tarn::helper::maxServiceAddresses)
            return std::nullopt;
        return list;
    }

    // Gives nothing when the lookup finds no such account; systemExceptions then leaves that
    // exception out, so a system without the account still gets a ruleset.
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
    if (const auto network = userId("systemd-network"))
        exceptions.dhcpUsers.push_back(*network);
    // systemd-resolved asks upstream for root's question as its own user.
    if (const auto resolver = userId("systemd-resolve"))
        exceptions.resolverUsers.push_back(*resolver);
    return exceptions;
}

// The steps run in this order so that a failure on the way leaves either the placeholder or a full
// listing as the record. After a failed load, state answers missing and release still sees that a
// block was asked for.
Outcome KillSwitch::loadBlock(const Fwmark &acceptedMark)
{
    if (auto problem = tarn::helper::writeRootOnlyFile(m_setup.stateDirectory, recordName, loading))
        return Outcome::failure("Kill switch: " + *problem);
    if (Outcome loaded = load(renderRuleset(acceptedMark, m_setup.tunnelInterface, m_setup.exceptions), "load");
        !loaded.ok)
        return loaded;
    // The record must be nft's own listing, not the text sent to it, because state compares byte
    // for byte with a later listing and nft prints rules in its own form.
    const std::optional<std::string> listing = listTable(tableName);
    if (!listing)
        return Outcome::failure("Kill switch: the firewall table was loaded but cannot be listed.");
    if (auto problem = tarn::helper::writeRootOnlyFile(m_setup.stateDirectory, recordName, *listing))
        return Outcome::failure("Kill switch: " + *problem);
    // A new table starts with no opening; what it lets through for lockdown is noted beside it.
    std::vector<std::string> lockdown;
    // The service's addresses are noted only when there are lockdown users to reach them.
    if (!m_setup.exceptions.lockdownUsers.empty()) {
        for (const ServiceAddress &service : m_setup.exceptions.lockdownService)
            lockdown.push_back(service.address);
    }
    if (auto problem = tarn::helper::removeRootOnlyFile(m_setup.stateDirectory, openingName))
        return Outcome::failure("Kill switch: " + *problem);
    // parseAddressList refuses a list with no addresses, so an empty one is stored as no file at
    // all. That also clears the note of an earlier load made with lockdown.
    if (auto problem = lockdown.empty() ? tarn::helper::removeRootOnlyFile(m_setup.stateDirectory, lockdownServiceName)
                                        : tarn::helper::writeRootOnlyFile(m_setup.stateDirectory, lockdownServiceName,
                                                                          renderAddressList(lockdown, std::nullopt)))
        return Outcome::failure("Kill switch: " + *problem);
    return Outcome {};
}

// Does nothing, successfully, when no block was asked for. The table goes before the records: if
// nft fails, the block is still on record and release can be called again. The DNS guard and its
// record are left alone.
Outcome KillSwitch::release()
{
    if (!recorded())
        return Outcome {};
    if (Outcome removed = load(renderRemoval(), "remove"); !removed.ok)
        return removed;
    for (const std::string &name : { recordName, openingName, lockdownServiceName }) {
        if (auto problem = tarn::helper::removeRootOnlyFile(m_setup.stateDirectory, name))
            return Outcome::failure("Kill switch: " + *problem);
    }
    return Outcome {};
}

Block KillSwitch::state() const
{
    const std::optional<std::string> record = tarn::helper::readRootOnlyFile(m_setup.stateDirectory, recordName);
    // No text can mean no file or one that cannot be read. recorded tells them apart, so only a
    // file known to be absent gives off.
    if (!record)
        return recorded() ? Block::missing : Block::off;
    const std::optional<std::string> listing = listTable(tableName);
    // A failed listing counts as missing as well, and so does the placeholder, which equals no
    // listing.
    return listing && *listing == *record ? Block::held : Block::missing;
}

// Refuses when the block is not held, unlike openResolvers and closeService, which then report
// success without doing anything. The addresses are noted only after nft has accepted the opening,
// so a refused one is not reported by serviceAddresses.
Outcome KillSwitch::openService(const Opening &opening)
{
    if (state() != Block::held)
        return Outcome::failure("Kill switch: there is no block to open.");
    if (Outcome opened = load(renderOpening(opening), "open"); !opened.ok)
        return opened;
    std::vector<std::string> addresses = opening.ipv4;
    addresses.insert(addresses.end(), opening.ipv6.begin(), opening.ipv6.end());
    // Kept as an absolute second, so a later run can judge it without knowing when it was written:
    // opened at 1000 for 30 seconds, it is stored as 1030 and serviceAddresses leaves it out from
    // 1030 on.
    const std::int64_t until = std::int64_t(std::time(nullptr)) + opening.seconds;
    if (auto problem
        = tarn::helper::writeRootOnlyFile(m_setup.stateDirectory, openingName, renderAddressList(addresses, until)))
        return Outcome::failure("Kill switch: " + *problem);
    return Outcome {};
}

// The opening's file is removed only after nft has closed it; if nft fails, the addresses stay
// reported until their time runs out.
Outcome KillSwitch::closeService()
{
    if (state() != Block::held)
        return Outcome {};
    if (Outcome closed = load(renderClosing(), "close"); !closed.ok)
        return closed;
    if (auto problem = tarn::helper::removeRootOnlyFile(m_setup.stateDirectory, openingName))
        return Outcome::failure("Kill switch: " + *problem);
    return Outcome {};
}

// Joins the two address files, lockdown's first, and names an address found in both once. A file
// that is absent, does not parse or has run out adds nothing.
std::vector<std::string> KillSwitch::serviceAddresses() const
{
    if (state() != Block::held)
        return {};
    std::vector<std::string> addresses;
    const auto add = [&](const std::optional<AddressList> &list) {
        if (!list || (list->until && *list->until <= std::int64_t(std::time(nullptr))))
            return;
        for (const std::string &address : list->addresses) {
            if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
                addresses.push_back(address);
        }
    };
    const auto read = [this](const std::string &name) -> std::optional<AddressList> {
        const std::optional<std::string> bytes = tarn::helper::readRootOnlyFile(m_setup.stateDirectory, name, 4096);
        return bytes ? parseAddressList(*bytes) : std::nullopt;
    };
    add(read(lockdownServiceName));
    add(read(openingName));
    return addresses;
}

// Success with nothing done when the block is not held or no servers are given. No file is written
// for this opening, so serviceAddresses does not show these servers.
Outcome KillSwitch::openResolvers(const std::vector<tarn::helper::IpAddress> &servers, int seconds)
{
    if (state() != Block::held)
        return Outcome {};
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    // Split by family, as the renderer takes the two kinds apart; whatever is not AF_INET goes to
    // the IPv6 list.
    for (const tarn::helper::IpAddress &server : servers)
        (server.family == AF_INET ? ipv4 : ipv6).push_back(tarn::helper::addressText(server));
    if (ipv4.empty() && ipv6.empty())
        return Outcome {};
    return load(renderResolverOpening(ipv4, ipv6, seconds), "open the resolvers in");
}

Outcome KillSwitch::closeResolvers()
{
    // Asks only for a listed table, not a held one, so the resolvers are shut again even if the
    // rules were changed since the opening.
    if (!tableListed())
        return Outcome {};
    return load(renderResolverClosing(), "close the resolvers in");
}

// Same order as loadBlock, with its own table and record: until the listing is stored, the
// placeholder keeps dnsGuardHeld false.
Outcome KillSwitch::guardDns(const Fwmark &acceptedMark)
{
    if (auto problem = tarn::helper::writeRootOnlyFile(m_setup.stateDirectory, dnsGuardRecordName, loading))
        return Outcome::failure("Kill switch: " + *problem);
    if (Outcome loaded = load(renderDnsGuard(acceptedMark, m_setup.tunnelInterface), "load the DNS guard of");
        !loaded.ok)
        return loaded;
    const std::optional<std::string> listing = listTable(dnsGuardTable);
    if (!listing)
        return Outcome::failure("Kill switch: the DNS guard was loaded but cannot be listed.");
    if (auto problem = tarn::helper::writeRootOnlyFile(m_setup.stateDirectory, dnsGuardRecordName, *listing))
        return Outcome::failure("Kill switch: " + *problem);
    return Outcome {};
}

Outcome KillSwitch::unguardDns()
{
    // Goes by nft's listing and not by the record, so a guard table without a record is removed
    // too, and a record left without a table is cleared below.
    if (dnsGuarded()) {
        if (Outcome removed = load(renderDnsGuardRemoval(), "remove the DNS guard of"); !removed.ok)
            return removed;
    }
    if (auto problem = tarn::helper::removeRootOnlyFile(m_setup.stateDirectory, dnsGuardRecordName))
        return Outcome::failure("Kill switch: " + *problem);
    return Outcome {};
}

bool KillSwitch::dnsGuarded() const
{
    return listTable(dnsGuardTable).has_value();
}

bool KillSwitch::dnsGuardHeld() const
{
    const std::optional<std::string> record
        = tarn::helper::readRootOnlyFile(m_setup.stateDirectory, dnsGuardRecordName);
    // Without a record nothing can match, so nft is not run.
    const std::optional<std::string> listing = record ? listTable(dnsGuardTable) : std::nullopt;
    return listing && *listing == *record;
}

// An interface that marks nothing still gives a result, an Fwmark without a value; only a failure
// gives no result. failure is written in that case alone.
std::optional<Fwmark> KillSwitch::tunnelMark(std::string &failure) const
{
    if (m_setup.wg.empty()) {
        failure = "Kill switch: wg is not installed.";
        return std::nullopt;
    }
    const ToolResult result = m_setup.tools->run(m_setup.wg, { "show", m_setup.tunnelInterface, "fwmark" });
    if (!result.succeeded()) {
        failure = "Kill switch: cannot read the tunnel's firewall mark: " + toolFailure(result);
        return std::nullopt;
    }
    std::optional<Fwmark> mark = parseFwmark(result.out);
    if (!mark)
        failure = "Kill switch: wg printed an unexpected firewall mark.";
    return mark;
}

// action is the middle of the message "cannot ... the firewall table", which is why callers pass
// phrases such as "open the resolvers in". The ruleset goes to nft on standard input, as "-f -"
// asks.
Outcome KillSwitch::load(const std::string &ruleset, const std::string &action)
{
    if (m_setup.nft.empty())
        return Outcome::failure("Kill switch: nft is not installed (package nftables).");
    const ToolResult result = m_setup.tools->run(m_setup.nft, { "-f", "-" }, ruleset);
    if (!result.succeeded())
        return Outcome::failure("Kill switch: cannot " + action + " the firewall table: " + toolFailure(result));
    return Outcome {};
}

// Terse: the opening sets' elements come and go, the rules must not.
std::optional<std::string> KillSwitch::listTable(const char *name) const
{
    if (m_setup.nft.empty())
        return std::nullopt;
    const ToolResult result = m_setup.tools->run(m_setup.nft, { "-t", "list", "table", tableFamily, name });
    // Callers cannot tell a failed nft run from an absent table; both come back as nothing.
    if (!result.succeeded() || result.out.empty())
        return std::nullopt;
    return result.out;
}

bool KillSwitch::tableListed() const
{
    return listTable(tableName).has_value();
}

bool KillSwitch::recorded() const
{
    // A record that cannot be read still says the block was asked for.
    const std::string path = m_setup.stateDirectory + "/" + recordName;
    // Only ENOENT proves that there is no record. Another error, such as a refused permission,
    // counts as recorded, so state answers missing and not off.
    return ::access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

} // namespace killswitch
