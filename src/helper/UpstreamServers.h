#pragma once

#include "TunnelConfigGrammar.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarn::helper {

// The C library's file, and the one systemd-resolved writes with the servers
// it forwards to (the stub in the first names none of them).
inline constexpr std::string_view resolvConfPath = "/etc/resolv.conf";
inline constexpr std::string_view resolvedUpstreamPath = "/run/systemd/resolve/resolv.conf";

// The "nameserver <address>" lines of a resolv.conf, in order, without
// repeats; scoped IPv6 addresses (which a table cannot name) and anything
// else are skipped.
std::vector<IpAddress> parseNameservers(std::string_view text);

// The servers a lookup by root leaves the machine for: the C library's
// nameservers, and behind systemd-resolved's stub (127.0.0.53 or .54) what
// it forwards to; loopback itself needs no way out and is left out.
std::vector<IpAddress> upstreamServers(const std::string &resolvConf = std::string(resolvConfPath),
                                       const std::string &resolvedUpstream = std::string(resolvedUpstreamPath));

} // namespace tarn::helper
