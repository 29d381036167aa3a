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
// else passes: the service's addresses as typed values, and the user whose
// lookups of the service's name may leave (the one who turned lockdown on).
struct LockdownMarker {
    std::vector<ServiceAddress> service;
    std::optional<std::uint32_t> user;
    friend bool operator==(const LockdownMarker &, const LockdownMarker &) = default;
};

inline constexpr std::size_t maxLockdownAddresses = 8;
inline constexpr std::size_t maxLockdownInput = 600;

// The app's input to lockdown-on: one "<address>:<port>" line per address
// (an IPv6 address in brackets, never a name), one to eight of them; refused
// whole when any line does not fit.
std::optional<std::vector<ServiceAddress>> parseServiceAddresses(std::string_view text);

//   tarn lockdown 1
//   service <address>:<port>      (one to eight)
//   user <uid>                    (at most one)
std::string renderLockdownMarker(const LockdownMarker &marker);
// The marker as rendered above, or nothing when any line does not fit.
std::optional<LockdownMarker> parseLockdownMarker(std::string_view text);

// Adds what a lockdown lets through to the table's exceptions: TCP to the
// service's addresses, and DNS from the resolving users and the marker's user.
void addLockdownExceptions(Exceptions &exceptions, const LockdownMarker &marker,
                           const std::vector<std::uint32_t> &resolvingUsers);

} // namespace killswitch
