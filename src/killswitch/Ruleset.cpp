#include "Ruleset.h"

namespace killswitch {

namespace {

    std::string tableHeader()
    {
        return std::string("table ") + tableFamily + ' ' + tableName;
    }

    std::string declareAndDelete()
    {
        return tableHeader() + "\ndelete " + tableHeader() + '\n';
    }

} // namespace

std::string renderRuleset(const Fwmark &acceptedMark, const std::string &tunnelInterface)
{
    const std::string tunnel = '"' + tunnelInterface + '"';
    std::string text = declareAndDelete();
    text += tableHeader() + " {\n";
    text += "    chain output {\n"
            "        type filter hook output priority filter - 10; policy drop;\n"
            "        oifname \"lo\" accept\n";
    text += "        oifname " + tunnel + " accept\n";
    if (acceptedMark.value)
        text += "        meta mark " + std::to_string(*acceptedMark.value) + " accept\n";
    text += "        meta l4proto { tcp, udp } th dport 53 reject\n"
            "        udp sport 68 udp dport 67 accept\n"
            "        udp sport 546 udp dport 547 accept\n"
            "        icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } accept\n"
            "        reject with icmpx type admin-prohibited\n"
            "    }\n";
    text += "    chain forward {\n"
            "        type filter hook forward priority filter - 10; policy drop;\n";
    text += "        oifname " + tunnel + " accept\n";
    text += "        iifname " + tunnel + " ct state established,related accept\n";
    text += "    }\n"
            "}\n";
    return text;
}

std::string renderRemoval()
{
    return declareAndDelete();
}

} // namespace killswitch
