#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace killswitch {

// The firewall mark of the tunnel's own encrypted packets, as
// `wg show <interface> fwmark` prints it.
struct Fwmark {
    // Absent when the interface marks nothing ("off").
    std::optional<std::uint32_t> value;

    friend bool operator==(const Fwmark &, const Fwmark &) = default;
};

// "off", or a number in hexadecimal (0x...) or decimal that fits 32 bits,
// with at most one line break after it. Anything else is refused whole.
std::optional<Fwmark> parseFwmark(std::string_view text);

} // namespace killswitch
