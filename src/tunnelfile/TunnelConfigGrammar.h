#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The one configuration shape the client writes, as typed values. Root renders
// its own file from these and never from the caller's text, so nothing outside
// this grammar (hooks above all) can reach wg-quick.
namespace tarn::helper {

inline constexpr std::size_t maxConfigBytes = 8192;

enum class ConfigHeader {
    plain, // "# TARN WireGuard configuration"
    killSwitchArmed, // "# TARN Kill Switch: armed (strict full-tunnel routing)"
};

struct IpAddress {
    int family = 0; // AF_INET or AF_INET6
    std::array<std::uint8_t, 16> bytes {};
    bool operator==(const IpAddress &) const = default;
};

struct Cidr {
    IpAddress address;
    int prefixLength = 0;
    bool operator==(const Cidr &) const = default;
};

// A letters-digits-hyphens host name, as checked; never an address.
struct HostName {
    std::string text;
    bool operator==(const HostName &) const = default;
};

using Host = std::variant<IpAddress, HostName>;

struct Endpoint {
    Host host;
    std::uint16_t port = 0;
    bool operator==(const Endpoint &) const = default;
};

// The client's limits: one IPv4 host and one IPv6 host, at most this many
// DNS servers, given as addresses.
inline constexpr std::size_t maxDnsServers = 4;

// AllowedIPs (0.0.0.0/0, ::/0) and PersistentKeepalive (25) are fixed by the
// grammar and therefore carry no value here.
struct TunnelConfig {
    ConfigHeader header = ConfigHeader::plain;
    std::string privateKey; // canonical base64 of 32 bytes
    std::vector<Cidr> addresses; // an IPv4 /32, then an IPv6 /128
    std::vector<IpAddress> dns; // one to maxDnsServers
    std::string peerPublicKey;
    Endpoint endpoint;
    bool operator==(const TunnelConfig &) const = default;
};

// Why the text was refused: the key (or line, or section) at fault and what is wrong.
struct ConfigRefusal {
    std::string subject;
    std::string reason;
    std::string message() const { return subject + ": " + reason; }
};

std::variant<TunnelConfig, ConfigRefusal> parseTunnelConfig(std::string_view text);

// "host:port" with the Endpoint line's grammar: an address, a name, or a
// bracketed IPv6 address, and a port from 1 to 65535.
std::optional<Endpoint> parseEndpointText(std::string_view text);

// The canonical text of the value; parsing it gives the same value back.
std::string renderTunnelConfig(const TunnelConfig &config);

// What root decides on its own before wg-quick sees the file: the endpoint's
// address (resolved by root, so wg never has to look a name up behind the
// block) and the firewall mark that the kill switch's table already accepts.
struct RootChoices {
    IpAddress endpointAddress;
    std::uint32_t fwmark = 0;
};

// The file root hands to wg-quick: the canonical text with the endpoint
// replaced by its address and the mark fixed.
std::string renderWgQuickFile(const TunnelConfig &config, const RootChoices &choices);

// An address as wg-quick and nft write it.
std::string addressText(const IpAddress &address);

} // namespace tarn::helper
