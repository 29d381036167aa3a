#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tarn::helper {

// Everything on the descriptor up to end of file, or nothing when it holds
// more than limit bytes or cannot be read.
std::optional<std::string> readAtMost(int fd, std::size_t limit);

} // namespace tarn::helper
