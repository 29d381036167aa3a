#pragma once

#include "Fwmark.h"

#include <cstdint>
#include <string>
#include <vector>

namespace killswitch {

inline constexpr const char *tableFamily = "inet";
inline constexpr const char *tableName = "tarn_killswitch";
// The mark wg-quick gives a full tunnel unless that routing table is taken.
inline constexpr std::uint32_t usualFwmark = 51820;

// One address of the service and the TCP port it answers on.
struct ServiceAddress {
    bool ipv6 = false;
    std::string address; // canonical text, as nft takes it
    std::uint16_t port = 443;
    friend bool operator==(const ServiceAddress &, const ServiceAddress &) = default;
};

// Who besides the table's fixed rules may send what while it holds.
struct Exceptions {
    // The users whose sockets may renew a DHCP lease (root, and the network
    // daemon's user where the system has one).
    std::vector<std::uint32_t> dhcpUsers { 0 };
    // Lockdown: the service stays reachable for good, with no tunnel, and
    // these users may look its name up (DNS to any server, nothing else).
    std::vector<ServiceAddress> lockdownService;
    std::vector<std::uint32_t> lockdownResolvingUsers;
};

// The whole table for `nft -f -`, in the form that replaces any earlier copy
// in one transaction: declare, delete, define. Output and forward drop by
// default; loopback, the tunnel, the tunnel's own marked packets, DHCP from
// the given users and IPv6 neighbour discovery pass; DNS outside the tunnel
// and everything else are rejected so that programs fail at once instead of
// timing out. Three sets start empty: the service's addresses (TCP to one
// port each) and the users whose DNS may pass, each element with a time-out,
// so that an opening for the service closes by itself.
std::string renderRuleset(const Fwmark &acceptedMark, const std::string &tunnelInterface,
                          const Exceptions &exceptions = {});

// Removes the table if it is there and does nothing otherwise (Debian 12's
// nft has no `destroy`).
std::string renderRemoval();

// Elements for the opening sets: each address with the port, and each user,
// for the given seconds.
struct Opening {
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    std::uint16_t port = 443;
    std::vector<std::uint32_t> resolvingUsers;
    int seconds = 60;
};
std::string renderOpening(const Opening &opening);
// Empties the opening sets.
std::string renderClosing();

} // namespace killswitch
