#pragma once

#include "Ruleset.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace killswitch {

// What the boot load needs to let the app reach its service while nothing
// else passes: the service's addresses as root looked them up, and the user
// who turned lockdown on (root, when root did), the only one besides root
// whose TCP may reach them.
struct LockdownMarker {
    std::vector<ServiceAddress> service;
    std::optional<std::uint32_t> user;
    // The local network passes the block too (see LanSharing.h).
    bool lanAllowed = false;
    friend bool operator==(const LockdownMarker &, const LockdownMarker &) = default;
};

inline constexpr std::size_t maxLockdownAddresses = 8;

//   tarn lockdown 2
//   service <address>:<port>      (one to eight, an IPv6 address in brackets)
//   user <uid>
//   lan allow                     (only while the local network may pass)
std::string renderLockdownMarker(const LockdownMarker &marker);
// The marker as rendered above, or nothing when any line does not fit. A
// marker of the first format (whose addresses and port came from the caller)
// still means lockdown: its user is kept and its addresses dropped, so the
// block holds with no way to the service until lockdown is turned on again.
// A marker without the lan line keeps the local network out.
std::optional<LockdownMarker> parseLockdownMarker(std::string_view text);

// Adds what a lockdown lets through, with no tunnel of ours up, to the
// table's exceptions: TCP from root and the marker's user to the service's
// addresses, each on its port.
void addLockdownExceptions(Exceptions &exceptions, const LockdownMarker &marker);

} // namespace killswitch
