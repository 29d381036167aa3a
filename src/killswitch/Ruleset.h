#pragma once

#include "Fwmark.h"

#include <string>

namespace killswitch {

inline constexpr const char *tableFamily = "inet";
inline constexpr const char *tableName = "tarn_killswitch";
// The mark wg-quick gives a full tunnel unless that routing table is taken;
// used until the interface exists and tells its own.
inline constexpr std::uint32_t usualFwmark = 51820;

// The whole table for `nft -f -`, in the form that replaces any earlier copy
// in one transaction: declare, delete, define. Output and forward drop by
// default; loopback, the tunnel, the tunnel's own marked packets, DHCP and
// IPv6 neighbour discovery pass; DNS outside the tunnel and everything else
// are rejected so that programs fail at once instead of timing out.
std::string renderRuleset(const Fwmark &acceptedMark, const std::string &tunnelInterface = "wg0");

// Removes the table if it is there and does nothing otherwise (Debian 12's
// nft has no `destroy`).
std::string renderRemoval();

} // namespace killswitch
