#pragma once

#include "LanSharing.h"

#include <optional>
#include <string>
#include <string_view>

namespace killswitch {

// The tunnel's private addresses as the last up found them, kept by root
// beside the block's record so that a block loaded later (arm, a dropped
// tunnel under lockdown) still keeps them out of the local network.
//   kept <canonical address>      (none to eight)
std::string renderKeptRecord(const LanSharing &kept);
// Refused whole when any line does not fit.
std::optional<LanSharing> parseKeptRecord(std::string_view text);

// Each answers what failed, or nothing.
std::optional<std::string> writeKeptRecord(const std::string &directory, const LanSharing &kept);
// Nothing kept when there is no record; absent when one is there but cannot
// be read or does not parse (then the local network stays shut).
std::optional<LanSharing> readKeptRecord(const std::string &directory);

} // namespace killswitch
