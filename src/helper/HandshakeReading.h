#pragma once

#include "HelperProtocol.h"
#include "ToolRunner.h"

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::helper {

// The single peer of our tunnel as `wg show <interface> dump` prints it: the
// interface's line, then one line of eight tab-separated fields. Anything
// else (a second peer, a field out of place) is refused whole. The latest
// handshake is given in seconds since the epoch, so `now` turns it into an age.
std::optional<StatusReport::Handshake> parseWgDump(std::string_view text, std::time_t now);

// Reads that with the given wg; nothing when it cannot be read or parsed.
std::optional<StatusReport::Handshake> readHandshake(const ToolRunner &tools, const std::string &wg,
                                                     const std::string &interfaceName);

} // namespace tarn::helper
