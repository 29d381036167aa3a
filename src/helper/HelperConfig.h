#pragma once

#include "TunnelConfigGrammar.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Root's own knowledge of the service it lets through a block: never the
// caller's word, always this root-owned file (or the built-in origin).
namespace tarn::helper {

inline constexpr std::string_view helperConfigDirectory = "/etc/tarn";
inline constexpr std::string_view helperConfigName = "helper.conf";
inline constexpr std::size_t maxHelperConfigBytes = 4096;

// The service as the block lets it through: its host (a name root looks up
// itself, or an address) and the one TCP port of its origin.
struct ServiceOrigin {
    Host host;
    std::uint16_t port = 443;
    bool operator==(const ServiceOrigin &) const = default;
};

// "https://host[:port]" or "http://host[:port]", one trailing slash at most,
// an IPv6 address in brackets; nothing else.
std::optional<ServiceOrigin> parseServiceOrigin(std::string_view text);

//   # comment lines and blank lines
//   service-origin = <origin>        (exactly once)
// Refused whole, with a sentence that says why, when anything does not fit.
std::variant<ServiceOrigin, std::string> parseHelperConfig(std::string_view text);

// The file in the directory, read only when both are root's and writable by
// no one else; the fallback origin when the file is absent. Anything else
// (unfit file, bad grammar) is a sentence, and no service is let through.
std::variant<ServiceOrigin, std::string> readHelperConfig(const std::string &directory, const std::string &name,
                                                          std::string_view fallbackOrigin);

} // namespace tarn::helper
