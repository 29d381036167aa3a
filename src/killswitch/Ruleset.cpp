/*
 * Builds the nft scripts for two separate tables, the block and the DNS guard, as plain text;
 * running them is left to the caller. The block's script defines four empty sets and the rules
 * that look them up. The opening and closing scripts then only add or flush elements, so the table
 * must already be loaded when they run. Rule order carries meaning throughout, because the first
 * accept or reject that matches ends the chain.
 */
#include "Ruleset.h"

namespace killswitch {

namespace {

    std::string tableHeader(const char *name = tableName)
    {
        return std::string("table ") + tableFamily + ' ' + name;
    }

    // Naming the table first creates it when it is absent, so the delete that follows cannot fail
    // for want of a table.
    std::string declareAndDelete(const char *name = tableName)
    {
        return tableHeader(name) + "\ndelete " + tableHeader(name) + '\n';
    }

    // Users 0 and 1000 give "{ 0, 1000 }". Callers keep empty lists out, since nft takes no empty
    // set here.
    std::string userSet(const std::vector<std::uint32_t> &users)
    {
        std::string text = "{ ";
        for (std::size_t i = 0; i < users.size(); ++i)
            text += (i == 0 ? "" : ", ") + std::to_string(users[i]);
        return text + " }";
    }

    std::string setName(const char *set)
    {
        return std::string(tableFamily) + ' ' + tableName + ' ' + set;
    }

    // The timeout flag is what lets each element carry a lifetime of its own.
    std::string timedSet(const char *name, const char *type)
    {
        return std::string("    set ") + name + " {\n        typeof " + type + "\n        flags timeout\n    }\n";
    }

    // Elements with one lifetime each, or nothing for an empty list.
    std::string addElements(const char *set, const std::vector<std::string> &items, int seconds)
    {
        // nft refuses an element list with nothing in it, so a family without addresses adds no
        // command at all.
        if (items.empty())
            return {};
        std::string text = "add element " + setName(set) + " { ";
        for (std::size_t i = 0; i < items.size(); ++i)
            text += (i == 0 ? "" : ", ") + items[i] + " timeout " + std::to_string(seconds) + "s";
        return text + " }\n";
    }

} // namespace

std::string renderRuleset(const Fwmark &acceptedMark, const std::string &tunnelInterface, const Exceptions &exceptions)
{
    const std::string tunnel = '"' + tunnelInterface + '"';
    // An empty list falls back to root instead of dropping the user match, which would let every
    // user's packets through.
    const std::string dhcpUsers = exceptions.dhcpUsers.empty() ? std::string("{ 0 }") : userSet(exceptions.dhcpUsers);
    const std::string resolverUsers
        = exceptions.resolverUsers.empty() ? std::string("{ 0 }") : userSet(exceptions.resolverUsers);
    std::string text = declareAndDelete();
    text += tableHeader() + " {\n";
    // The key order of user, address and port has to agree with the lookup rules below and with
    // the items renderOpening builds.
    text += timedSet("open4", "meta skuid . ip daddr . tcp dport");
    text += timedSet("open6", "meta skuid . ip6 daddr . tcp dport");
    text += timedSet("resolver4", "ip daddr");
    text += timedSet("resolver6", "ip6 daddr");
    // Ten below the usual filter priority, so this chain runs before ordinary filter chains. An
    // accept here does not overrule a later chain that drops the packet, whereas a drop here is
    // final.
    text += "    chain output {\n"
            "        type filter hook output priority filter - 10; policy drop;\n"
            "        oifname \"lo\" accept\n";
    text += "        oifname " + tunnel + " accept\n";
    if (acceptedMark.value)
        text += "        meta mark " + std::to_string(*acceptedMark.value) + " accept\n";
    text += "        meta skuid . ip daddr . tcp dport @open4 accept\n"
            "        meta skuid . ip6 daddr . tcp dport @open6 accept\n";
    if (!exceptions.lockdownUsers.empty()) {
        for (const ServiceAddress &service : exceptions.lockdownService)
            text += "        meta skuid " + userSet(exceptions.lockdownUsers) + (service.ipv6 ? " ip6" : " ip")
                + " daddr " + service.address + " tcp dport " + std::to_string(service.port) + " accept\n";
    }
    // These two rules must stand before the DNS reject, or root's own lookup would never get out.
    // They open port 53 only; 853 stays shut even for the listed servers.
    text += "        meta skuid " + resolverUsers
        + " ip daddr @resolver4 meta l4proto { tcp, udp } th dport 53 accept\n";
    text += "        meta skuid " + resolverUsers
        + " ip6 daddr @resolver6 meta l4proto { tcp, udp } th dport 53 accept\n";
    text += std::string("        meta l4proto { tcp, udp } th dport ") + dnsPorts + " reject\n";
    // Renewals go to the lease server, which the table cannot know: the
    // sender's user is what keeps other programs out.
    text += "        meta skuid " + dhcpUsers + " udp sport 68 udp dport 67 accept\n";
    text += "        meta skuid " + dhcpUsers + " udp sport 546 ip6 daddr ff02::1:2 udp dport 547 accept\n";
    text += renderLanOutputRules(exceptions.lan);
    // This reject has no condition, so whatever gets this far is answered and not silently dropped
    // by the policy.
    text += "        icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n"
            "        reject with icmpx type admin-prohibited\n"
            "    }\n";
    text += "    chain forward {\n"
            "        type filter hook forward priority filter - 10; policy drop;\n";
    // Forwarded traffic may start connections into the tunnel; coming out of it, only packets of
    // connections already tracked are accepted.
    text += "        oifname " + tunnel + " accept\n";
    text += "        iifname " + tunnel + " ct state established,related accept\n";
    text += renderLanForwardRules(exceptions.lan, tunnelInterface);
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
    const std::string prefix = std::to_string(opening.user) + " . ";
    const std::string port = " . " + std::to_string(opening.port);
    const auto keyed = [&](const std::vector<std::string> &addresses) {
        std::vector<std::string> items;
        items.reserve(addresses.size());
        for (const std::string &address : addresses) {
            std::string item = prefix;
            item += address;
            item += port;
            items.push_back(std::move(item));
        }
        return items;
    };
    return addElements("open4", keyed(opening.ipv4), opening.seconds)
        + addElements("open6", keyed(opening.ipv6), opening.seconds);
}

// Flushing empties the sets at once without waiting for the time-outs, and leaves the sets and the
// rules that use them in place.
std::string renderClosing()
{
    return "flush set " + setName("open4") + "\nflush set " + setName("open6") + "\n";
}

// The elements are bare addresses; the user and the port are checked by the rules in the output
// chain.
std::string renderResolverOpening(const std::vector<std::string> &ipv4, const std::vector<std::string> &ipv6,
                                  int seconds)
{
    return addElements("resolver4", ipv4, seconds) + addElements("resolver6", ipv6, seconds);
}

std::string renderResolverClosing()
{
    return "flush set " + setName("resolver4") + "\nflush set " + setName("resolver6") + "\n";
}

// The policy is accept, so this table stops nothing but DNS. It has its own name, so loading or
// removing it leaves the block's table alone.
std::string renderDnsGuard(const Fwmark &acceptedMark, const std::string &tunnelInterface)
{
    std::string text = declareAndDelete(dnsGuardTable);
    text += tableHeader(dnsGuardTable) + " {\n";
    text += "    chain output {\n"
            "        type filter hook output priority filter - 10; policy accept;\n"
            "        oifname { \"lo\", \""
        + tunnelInterface + "\" } accept\n";
    // Has to precede the reject: the tunnel's own packets would otherwise be refused if its server
    // listened on port 53 or 853.
    if (acceptedMark.value)
        text += "        meta mark " + std::to_string(*acceptedMark.value) + " accept\n";
    text += std::string("        meta l4proto { tcp, udp } th dport ") + dnsPorts + " reject\n";
    text += "    }\n"
            "}\n";
    return text;
}

std::string renderDnsGuardRemoval()
{
    return declareAndDelete(dnsGuardTable);
}

} // namespace killswitch
