/*
 * Renders nft scripts as text and runs nothing itself. renderRuleset builds the whole table, with
 * chains that drop by default and three empty timed sets; renderOpening fills those sets and
 * renderClosing flushes them, so the service opens and closes without a rule changing. Both need
 * the table to be loaded already. Names and addresses go into the text as given, so they must be
 * valid nft syntax.
 */
#include "Ruleset.h"

namespace killswitch {

namespace {

    std::string tableHeader()
    {
        return std::string("table ") + tableFamily + ' ' + tableName;
    }

    std::string declareAndDelete()
    {
        // nft fails on deleting a table that does not exist, so it is declared first. With the new
        // table following in the same script, the old one is replaced without a gap.
        return tableHeader() + "\ndelete " + tableHeader() + '\n';
    }

    std::string userSet(const std::vector<std::uint32_t> &users)
    {
        // Users 0 and 193 give "{ 0, 193 }". nft does not accept an empty set here, so
        // renderRuleset checks for an empty list before calling.
        std::string text = "{ ";
        for (std::size_t i = 0; i < users.size(); ++i)
            text += (i == 0 ? "" : ", ") + std::to_string(users[i]);
        return text + " }";
    }

    std::string setName(const char *set)
    {
        return std::string(tableFamily) + ' ' + tableName + ' ' + set;
    }

} // namespace

std::string renderRuleset(const Fwmark &acceptedMark, const std::string &tunnelInterface, const Exceptions &exceptions)
{
    const std::string tunnel = '"' + tunnelInterface + '"';
    const std::string dhcpUsers = exceptions.dhcpUsers.empty() ? std::string("{ 0 }") : userSet(exceptions.dhcpUsers);
    std::string text = declareAndDelete();
    text += tableHeader() + " {\n";
    // The address sets pair address and port in one key, so an address passes only on its own
    // port. The timeout flag lets elements expire by themselves, which ends an opening even if
    // nobody closes it.
    text += "    set service4 {\n"
            "        typeof ip daddr . tcp dport\n"
            "        flags timeout\n"
            "    }\n"
            "    set service6 {\n"
            "        typeof ip6 daddr . tcp dport\n"
            "        flags timeout\n"
            "    }\n"
            "    set resolving {\n"
            "        typeof meta skuid\n"
            "        flags timeout\n"
            "    }\n";
    // This priority runs the chain ahead of those at the standard filter priority. An accept ends
    // only this chain and later ones may still drop, whereas a drop or reject here is final.
    text += "    chain output {\n"
            "        type filter hook output priority filter - 10; policy drop;\n"
            "        oifname \"lo\" accept\n";
    text += "        oifname " + tunnel + " accept\n";
    // Without a value the rule is left out. Matching 0 instead would accept every unmarked packet.
    if (acceptedMark.value)
        text += "        meta mark " + std::to_string(*acceptedMark.value) + " accept\n";
    text += "        ip daddr . tcp dport @service4 accept\n"
            "        ip6 daddr . tcp dport @service6 accept\n";
    // Unlike the timed sets, these are fixed rules: they show in the terse listing and last as
    // long as the table.
    for (const ServiceAddress &service : exceptions.lockdownService)
        text += std::string("        ") + (service.ipv6 ? "ip6" : "ip") + " daddr " + service.address + " tcp dport "
            + std::to_string(service.port) + " accept\n";
    if (!exceptions.lockdownResolvingUsers.empty())
        text += "        meta skuid " + userSet(exceptions.lockdownResolvingUsers)
            + " meta l4proto { tcp, udp } th dport 53 accept\n";
    // The first verdict wins, so the DNS accepts must stand before the reject. Queries over
    // loopback or the tunnel have already passed further up.
    text += "        meta skuid @resolving meta l4proto { tcp, udp } th dport 53 accept\n"
            "        meta l4proto { tcp, udp } th dport 53 reject\n";
    // Renewals go to the lease server, which the table cannot know: the
    // sender's user is what keeps other programs out.
    text += "        meta skuid " + dhcpUsers + " udp sport 68 udp dport 67 accept\n";
    // DHCPv6 clients send to a fixed multicast group, so this rule can name its destination.
    text += "        meta skuid " + dhcpUsers + " udp sport 546 ip6 daddr ff02::1:2 udp dport 547 accept\n";
    // IPv6 finds its next hop through these messages, so without them even accepted IPv6 traffic
    // could stall. The closing reject tells programs at once, where the drop policy would leave
    // them waiting.
    text += "        icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n"
            "        reject with icmpx type admin-prohibited\n"
            "    }\n";
    text += "    chain forward {\n"
            "        type filter hook forward priority filter - 10; policy drop;\n";
    text += "        oifname " + tunnel + " accept\n";
    // Lets answers return to connections forwarded out through the tunnel; new ones arriving from
    // it meet the drop policy.
    text += "        iifname " + tunnel + " ct state established,related accept\n";
    text += "    }\n"
            "}\n";
    return text;
}

std::string renderRemoval()
{
    return declareAndDelete();
}

std::string renderOpening(const Opening &opening)
{
    // For 30 seconds and port 443, an IPv6 element reads "2001:db8::10 . 443 timeout 30s"; a user
    // element carries no port.
    const std::string lifetime = " timeout " + std::to_string(opening.seconds) + "s";
    const std::string port = " . " + std::to_string(opening.port);
    std::string text;
    const auto addElements = [&](const char *set, const std::vector<std::string> &items, const std::string &suffix) {
        // An empty list writes no command, since nft rejects an element list with nothing in it.
        if (items.empty())
            return;
        text += "add element " + setName(set) + " { ";
        for (std::size_t i = 0; i < items.size(); ++i) {
            text += i == 0 ? "" : ", ";
            text += items[i];
            text += suffix;
            text += lifetime;
        }
        text += " }\n";
    };
    std::vector<std::string> users;
    for (const std::uint32_t user : opening.resolvingUsers)
        users.push_back(std::to_string(user));
    addElements("resolving", users, "");
    addElements("service4", opening.ipv4, port);
    addElements("service6", opening.ipv6, port);
    return text;
}

std::string renderClosing()
{
    // Flushing empties the sets but keeps them for the rules that refer to them, and it also
    // succeeds once the elements have expired.
    return "flush set " + setName("service4") + "\nflush set " + setName("service6") + "\nflush set "
        + setName("resolving") + "\n";
}

} // namespace killswitch
