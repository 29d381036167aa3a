#pragma once

#include "TunnelConfigGrammar.h"

#include <chrono>
#include <string>
#include <variant>
#include <vector>

namespace tarn::helper {

// How long root waits for the system's resolver before it gives up.
inline constexpr std::chrono::seconds resolveTimeout { 10 };

// The addresses a host stands for, resolved as root through the system's
// resolver (an address stands for itself), at most `limit` of them in the
// resolver's order; or a sentence that says why there are none.
std::variant<std::vector<IpAddress>, std::string> resolveHost(const Host &host, std::size_t limit,
                                                              std::chrono::milliseconds timeout = resolveTimeout);

} // namespace tarn::helper
