#pragma once

#include "Fwmark.h"
#include "LanSharing.h"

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
    // The users whose DNS may reach the servers in the resolver sets while
    // root holds them open for one lookup of its own (root, and the system
    // resolver's user, which forwards root's question).
    std::vector<std::uint32_t> resolverUsers { 0 };
    // Lockdown, with no tunnel of ours up: TCP from these users to the
    // service's addresses, each on its port.
    std::vector<ServiceAddress> lockdownService;
    std::vector<std::uint32_t> lockdownUsers;
    // The local network, when the user lets it through.
    LanSharing lan;
};

// The ports a DNS server answers on outside a tunnel (plain and over TLS).
inline constexpr const char *dnsPorts = "{ 53, 853 }";

// The whole table for `nft -f -`, in the form that replaces any earlier copy
// in one transaction: declare, delete, define. Output and forward drop by
// default; loopback, the tunnel, the tunnel's own marked packets, DHCP from
// the given users and IPv6 neighbour discovery pass; DNS outside the tunnel
// and everything else are rejected so that programs fail at once instead of
// timing out. With LAN sharing, the local network passes after DNS is
// rejected (LanSharing.h). Four sets start empty, their elements with a
// time-out: the openings (one user's TCP to one address and port) and the
// resolvers root may ask for one lookup of its own.
std::string renderRuleset(const Fwmark &acceptedMark, const std::string &tunnelInterface,
                          const Exceptions &exceptions = {});

// Removes the table if it is there and does nothing otherwise (Debian 12's
// nft has no `destroy`).
std::string renderRemoval();

// One user's opening for the service: TCP to each address on the port, for
// the given seconds.
struct Opening {
    std::uint32_t user = 0;
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
    std::uint16_t port = 443;
    int seconds = 60;
};
std::string renderOpening(const Opening &opening);
// Empties the opening sets.
std::string renderClosing();

// The upstream servers root's lookup may reach, for the given seconds at
// most; and their removal, which follows the lookup whatever its outcome.
std::string renderResolverOpening(const std::vector<std::string> &ipv4, const std::vector<std::string> &ipv6,
                                  int seconds);
std::string renderResolverClosing();

// While our tunnel is up without the kill switch: DNS to any server reached
// outside the tunnel is rejected (loopback, the tunnel and its own marked
// packets pass), so a fallback server on the LAN fails at once.
inline constexpr const char *dnsGuardTable = "tarn_dns";
std::string renderDnsGuard(const Fwmark &acceptedMark, const std::string &tunnelInterface);
std::string renderDnsGuardRemoval();

} // namespace killswitch
