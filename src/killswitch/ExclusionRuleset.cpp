/*
 * Builds the nft text for a table that marks the traffic of one cgroup and masquerades marked
 * packets leaving by an interface other than the tunnel.
 */
#include "ExclusionRuleset.h"

#include "Ruleset.h"

namespace killswitch {

std::string renderExclusionTable(const Fwmark &mark, const std::string &tunnelInterface, const std::string &cgroupName)
{
    const std::string header = std::string("table ") + tableFamily + ' ' + exclusionTable;
    const std::string value = std::to_string(mark.value.value_or(usualFwmark));
    // Naming the table first creates it if absent, so the delete also works on a first load.
    std::string text = header + "\ndelete " + header + '\n';
    text += header + " {\n";
    // A route chain: the mark set here makes the kernel route the packet again.
    text += "    chain output {\n"
            "        type route hook output priority mangle; policy accept;\n";
    // Must stay ahead of the marking rule: return ends this chain for DNS packets before they get
    // the mark.
    text += std::string("        meta l4proto { tcp, udp } th dport ") + dnsPorts + " return\n";
    text += "        socket cgroupv2 level 1 \"" + cgroupName + "\" meta mark set " + value + "\n";
    text += "    }\n";
    text += "    chain postrouting {\n"
            "        type nat hook postrouting priority srcnat; policy accept;\n";
    text += "        meta mark " + value + " oifname != \"" + tunnelInterface
        + "\" fib saddr . oif type != local masquerade\n";
    text += "    }\n"
            "}\n";
    return text;
}

} // namespace killswitch
