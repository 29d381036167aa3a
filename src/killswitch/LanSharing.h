#pragma once

#include "TunnelConfigGrammar.h"

#include <string>
#include <vector>

namespace killswitch {

// What the block lets through to the local network while the user allows
// it: the private ranges (unicast, link-local, and multicast that cannot
// leave the link) on any interface but the tunnel's, except the addresses
// the tunnel itself carries, which stay in it.
struct LanSharing {
    bool allowed = false;
    // Canonical address texts: the tunnel's own address and DNS servers
    // where they fall in the private ranges.
    std::vector<std::string> keptInTunnel4;
    std::vector<std::string> keptInTunnel6;
    friend bool operator==(const LanSharing &, const LanSharing &) = default;
};

// Whether an address falls in the ranges the local network uses
// (10/8, 172.16/12, 192.168/16, 169.254/16, fc00::/7, fe80::/10).
bool isPrivateUnicast(const tarn::helper::IpAddress &address);

// The tunnel's own addresses and DNS servers that fall in those ranges, for
// the table to keep out of the local network.
LanSharing keptInTunnel(const std::vector<tarn::helper::Cidr> &addresses,
                        const std::vector<tarn::helper::IpAddress> &dns);

// The rules that let the local network through, for the output chain (after
// DNS is rejected, so no lookup leaves by this way) and the forward chain;
// nothing while sharing is off.
std::string renderLanOutputRules(const LanSharing &lan);
std::string renderLanForwardRules(const LanSharing &lan, const std::string &tunnelInterface);

} // namespace killswitch
