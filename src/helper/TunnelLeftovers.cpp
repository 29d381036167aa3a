/*
 * Clears what wg-quick's up leaves behind when its interface goes without a full down: the
 * resolvconf record, the policy rules and routes of its table, and its nftables tables. The
 * functions in leftovers turn file and tool text into names, marks and counts; the class runs the
 * tools and acts on those answers. The table number comes from the FwMark line of the last
 * configuration file, so clear must run before that file is replaced or removed. A deletion that
 * fails is said on standard error and the remaining steps still run.
 */
#include "TunnelLeftovers.h"

#include "HelperProtocol.h"
#include "RootOnlyFile.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

    // The views point into the caller's text, which must outlive them. A final newline adds no
    // empty line, but an empty line in the middle is kept: "a\n\nb" gives "a", "" and "b".
    std::vector<std::string_view> lines(std::string_view text)
    {
        std::vector<std::string_view> result;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            result.push_back(text.substr(0, end));
            if (end == std::string_view::npos)
                break;
            text.remove_prefix(end + 1);
        }
        return result;
    }

    // The digits must fill the whole view: "12x", an empty view and a value above 32 bits all give
    // nothing. from_chars takes no "0x" even in base 16, so callers strip it first.
    std::optional<std::uint32_t> number(std::string_view digits, int base = 10)
    {
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    }

    // The rule's text after its priority ("32765:\t").
    std::optional<std::string_view> ruleText(std::string_view line)
    {
        const std::size_t colon = line.find(":\t");
        if (colon == std::string_view::npos || !number(line.substr(0, colon)))
            return std::nullopt;
        return line.substr(colon + 2);
    }

    // A small file of the system's, read whole; empty when it is not there.
    std::string readSmallFile(const std::string &path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return {};
        std::string text;
        char buffer[4096];
        ssize_t got = 0;
        // The size is tested before each read, so the text can pass 64 KiB by less than one
        // buffer. A read error ends the loop as the end of the file does, and what was read so far
        // is kept.
        while (text.size() < std::size_t { 64 } * 1024 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(got));
        ::close(fd);
        return text;
    }

    void say(const std::string &what)
    {
        std::fprintf(stderr, "tarn-helper: %s\n", what.c_str());
    }

    // The failure goes no further than standard error, so one leftover that cannot be cleared does
    // not keep the others from being tried.
    void runAndSay(const ToolRunner &tools, const std::string &tool, const std::vector<std::string> &arguments)
    {
        const ToolResult result = tools.run(tool, arguments);
        if (!result.succeeded()) {
            relayOutput(result);
            std::string line = "could not clear a leftover of the tunnel:";
            for (const std::string &argument : arguments)
                line += " " + argument;
            say(line);
        }
    }

} // namespace

namespace leftovers {

    std::string resolvconfRecord(std::string_view interfaceOrder, const std::string &interfaceName)
    {
        // As wg-quick picks it: the first line that is letters, digits and
        // dashes followed by a star.
        for (const std::string_view line : lines(interfaceOrder)) {
            // A star alone has no prefix to offer. For an interface wg0, "lo.inet*" is passed over
            // for its dot, while "tun*" gives the record "tun.wg0".
            if (line.size() < 2 || line.back() != '*')
                continue;
            const std::string_view prefix = line.substr(0, line.size() - 1);
            const bool fits = std::all_of(prefix.begin(), prefix.end(), [](char c) {
                return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
            });
            if (fits)
                return std::string(prefix) + "." + interfaceName;
        }
        // With no fitting line, or no order file at all, the record carries the bare interface
        // name.
        return interfaceName;
    }

    // The first line with this exact spelling decides: "FwMark = 51820" gives 51820, and a value
    // that is not plain decimal gives nothing without a look at later lines.
    std::optional<std::uint32_t> configFwmark(std::string_view config)
    {
        constexpr std::string_view key = "FwMark = ";
        for (const std::string_view line : lines(config)) {
            if (line.starts_with(key))
                return number(line.substr(key.size()));
        }
        return std::nullopt;
    }

    // Expects lines such as "wg0\t0xca6c", which gives 51820. One line that does not parse voids
    // the whole answer, since a mark missed here could cost a running tunnel its rules. Empty text
    // is a valid answer: no marks in use.
    std::optional<std::vector<std::uint32_t>> marksInUse(std::string_view text)
    {
        std::vector<std::uint32_t> marks;
        for (const std::string_view line : lines(text)) {
            const std::size_t tab = line.find('\t');
            if (tab == std::string_view::npos || !detail::isInterfaceName(line.substr(0, tab)))
                return std::nullopt;
            const std::string name(line.substr(0, tab));
            const std::string_view mark = line.substr(tab + 1);
            // Userspace tunnels of other network namespaces show up too.
            if (::if_nametoindex(name.c_str()) == 0 || mark == "off")
                continue;
            const std::optional<std::uint32_t> value
                = mark.starts_with("0x") ? number(mark.substr(2), 16) : number(mark);
            if (!value)
                return std::nullopt;
            marks.push_back(*value);
        }
        return marks;
    }

    RuleCount countRules(std::string_view text)
    {
        RuleCount count;
        for (const std::string_view line : lines(text)) {
            const std::optional<std::string_view> rule = ruleText(line);
            if (!rule)
                continue;
            // The whole text has to match, so a main-table rule with any other condition is not
            // counted.
            if (*rule == "from all lookup main suppress_prefixlength 0") {
                ++count.suppressMain;
                continue;
            }
            // A full tunnel's rule uses one number twice, the mark in hex and the table in
            // decimal: "not from all fwmark 0xca6c lookup 51820" counts as table 51820. Rules
            // where the two differ, or where the table is shown by name, are left out.
            constexpr std::string_view notMarked = "not from all fwmark 0x";
            const std::size_t lookup = rule->find(" lookup ");
            if (!rule->starts_with(notMarked) || lookup == std::string_view::npos)
                continue;
            const std::optional<std::uint32_t> mark
                = number(rule->substr(notMarked.size(), lookup - notMarked.size()), 16);
            const std::optional<std::uint32_t> table = number(rule->substr(lookup + 8));
            if (mark && table && *mark == *table)
                count.markTables.push_back(*table);
        }
        return count;
    }

    std::vector<std::string> wgQuickTableFamilies(std::string_view text, const std::string &interfaceName)
    {
        std::vector<std::string> families;
        // The leading space ties the match to the whole table name, so "table ip my-wg-quick-wg0"
        // is not taken for the table of wg0.
        const std::string suffix = " wg-quick-" + interfaceName;
        for (const std::string_view line : lines(text)) {
            if (!line.starts_with("table ") || !line.ends_with(suffix))
                continue;
            const std::string_view family = line.substr(6, line.size() - 6 - suffix.size());
            for (const std::string_view known : { "ip", "ip6", "inet" }) {
                if (family == known)
                    families.emplace_back(family);
            }
        }
        return families;
    }

} // namespace leftovers

TunnelLeftovers::TunnelLeftovers(Setup setup)
    : m_setup(std::move(setup))
{ }

void TunnelLeftovers::clear() const
{
    // While an interface of this name exists, whoever made it, the DNS record, rules and tables
    // may be in use by it.
    if (m_setup.interfaceIndex(m_setup.interfaceName.c_str()) != 0)
        return;
    clearDns();
    // DNS and firewall leftovers are found by the interface name, but rules only by their table
    // number. With no readable file or no mark in it, the rules and routes are left as they are.
    const std::optional<std::string> config = readRootOnlyFile(m_setup.configDirectory, m_setup.configName, 8192);
    if (const std::optional<std::uint32_t> table = config ? leftovers::configFwmark(*config) : std::nullopt)
        clearRules(*table);
    clearFirewall();
}

void TunnelLeftovers::clearDns() const
{
    const std::string resolvconf = m_setup.tools->pathOf("resolvconf");
    if (resolvconf.empty())
        return;
    // With -f resolvconf passes over a record that is not there.
    const std::string record
        = leftovers::resolvconfRecord(readSmallFile(m_setup.interfaceOrderPath), m_setup.interfaceName);
    runAndSay(*m_setup.tools, resolvconf, { "-d", record, "-f" });
}

void TunnelLeftovers::clearRules(std::uint32_t table) const
{
    const std::string ip = m_setup.tools->pathOf("ip");
    const std::string wg = m_setup.tools->pathOf("wg");
    if (ip.empty() || wg.empty())
        return;
    // A tunnel made since may have taken the same table, as wg-quick picks
    // the first without routes: its rules are not ours to take.
    const ToolResult listed = m_setup.tools->run(wg, { "show", "all", "fwmark" });
    const std::optional<std::vector<std::uint32_t>> inUse
        = listed.succeeded() ? leftovers::marksInUse(listed.out) : std::nullopt;
    // Not knowing the marks in use counts the same as finding ours among them: no rule or route is
    // touched.
    if (!inUse || std::find(inUse->begin(), inUse->end(), table) != inUse->end())
        return;
    const std::string number = std::to_string(table);
    for (const char *family : { "-4", "-6" }) {
        // wg-quick's up adds one of each per family; a few more would be
        // several ups that each lost their interface.
        bool foundOurs = false;
        // Each round lists the rules anew and deletes at most one. With one of each left, the
        // first round takes the mark rule, the second the main-table rule, and the third finds
        // nothing and stops. The bound also ends the loop when a deletion keeps failing.
        for (int round = 0; round < 16; ++round) {
            const ToolResult shown = m_setup.tools->run(ip, { family, "rule", "show" });
            if (!shown.succeeded())
                break;
            const leftovers::RuleCount count = leftovers::countRules(shown.out);
            const auto ours = std::count(count.markTables.begin(), count.markTables.end(), table);
            // The main-table rule is the same for every such tunnel: it goes
            // only beside ours, and one stays for each other table's rule.
            const auto others = static_cast<unsigned>(count.markTables.size()) - static_cast<unsigned>(ours);
            // Remembered across rounds, because our mark rules are gone by the time the main-table
            // rule's turn comes. With two main-table rules and one other tunnel, 2 > 1 lets one go
            // and 1 > 1 keeps the last.
            foundOurs = foundOurs || ours > 0;
            if (ours > 0)
                runAndSay(*m_setup.tools, ip, { family, "rule", "delete", "not", "fwmark", number, "table", number });
            else if (foundOurs && count.suppressMain > others)
                runAndSay(*m_setup.tools, ip,
                          { family, "rule", "delete", "table", "main", "suppress_prefixlength", "0" });
            else
                break;
        }
        // Routes are flushed only after the listing shows some, so an empty table causes no
        // needless command or message.
        const ToolResult routes = m_setup.tools->run(ip, { family, "route", "show", "table", number });
        if (routes.succeeded() && !routes.out.empty())
            runAndSay(*m_setup.tools, ip, { family, "route", "flush", "table", number });
    }
}

void TunnelLeftovers::clearFirewall() const
{
    const std::string nft = m_setup.tools->pathOf("nft");
    if (nft.empty())
        return;
    const ToolResult tables = m_setup.tools->run(nft, { "list", "tables" });
    if (!tables.succeeded())
        return;
    // The name includes the interface, so the tables of other wg-quick tunnels stay. Each family
    // found is deleted by itself, as nft needs the family to name a table.
    for (const std::string &family : leftovers::wgQuickTableFamilies(tables.out, m_setup.interfaceName))
        runAndSay(*m_setup.tools, nft, { "delete", "table", family, "wg-quick-" + m_setup.interfaceName });
}

} // namespace tarn::helper
