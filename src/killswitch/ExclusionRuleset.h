#pragma once

#include "Fwmark.h"

#include <string>

namespace killswitch {

// The table that takes excluded programs outside the tunnel, apart from the
// kill switch's (which it outlives, and whose mark rule lets them out).
inline constexpr const char *exclusionTable = "tarn_exclude";

// The whole table for `nft -f -`, replacing any earlier copy: every packet of
// a socket made in the cgroup (level 1 under /sys/fs/cgroup) gets the mark
// that routes around the tunnel, DNS excepted, which stays where the system
// resolver sends it; a marked packet leaving by another interface than the
// tunnel with a source address that interface does not have (the tunnel's,
// chosen before the mark) is given that interface's own address.
std::string renderExclusionTable(const Fwmark &mark, const std::string &tunnelInterface, const std::string &cgroupName);

} // namespace killswitch
