#pragma once

#include "ToolRunner.h"

#include <cstdint>
#include <net/if.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::helper {

// What wg-quick's up leaves on the machine besides the interface: the DNS it
// handed to resolvconf, its policy rules for the firewall mark, the routes in
// its table and its nft tables. Its down undoes them only while the interface
// is there; once the interface is gone (a crashed userspace tunnel, a
// suspend) they outlive it, and the tunnel's DNS server stays in resolv.conf.
// Cleared only when no interface of our name exists: then nothing of ours is
// in use, and a tunnel of the same name made by someone else is not in the way.
class TunnelLeftovers
{
public:
    struct Setup {
        const ToolRunner *tools = &systemTools();
        std::string interfaceName;
        // The wg-quick file the last up ran with, for the mark (and table) it used.
        std::string configDirectory;
        std::string configName;
        // Where Debian's resolvconf says which prefix a tunnel's records take.
        std::string interfaceOrderPath = "/etc/resolvconf/interface-order";
        // The index of the interface of that name, 0 when there is none.
        unsigned (*interfaceIndex)(const char *name) = ::if_nametoindex;
    };
    explicit TunnelLeftovers(Setup setup);

    // Undoes every leftover it finds; what cannot be undone is said on
    // standard error. Does nothing while the interface exists.
    void clear() const;

private:
    void clearDns() const;
    void clearRules(std::uint32_t table) const;
    void clearFirewall() const;

    Setup m_setup;
};

namespace leftovers {

    // The name wg-quick gave resolvconf: the interface after the first
    // "<prefix>*" line of interface-order, as "<prefix>.<interface>".
    std::string resolvconfRecord(std::string_view interfaceOrder, const std::string &interfaceName);
    // The FwMark line of a wg-quick file the helper wrote.
    std::optional<std::uint32_t> configFwmark(std::string_view config);
    // The marks `wg show all fwmark` prints for interfaces that exist (in
    // hex or decimal); nothing when a line does not fit.
    std::optional<std::vector<std::uint32_t>> marksInUse(std::string_view text);

    // What `ip rule show` prints of wg-quick's rules.
    struct RuleCount {
        // "not from all fwmark <mark> lookup <mark>", by table.
        std::vector<std::uint32_t> markTables;
        // "from all lookup main suppress_prefixlength 0".
        unsigned suppressMain = 0;
    };
    RuleCount countRules(std::string_view text);
    // "table <family> wg-quick-<interface>" lines of `nft list tables`, as the families.
    std::vector<std::string> wgQuickTableFamilies(std::string_view text, const std::string &interfaceName);

} // namespace leftovers

} // namespace tarn::helper
