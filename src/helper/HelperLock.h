#pragma once

#include <optional>
#include <string>

namespace tarn::helper {

// One helper at a time changes the machine: every verb that changes anything
// takes this lock (readers share it) and keeps it until the process exits.
// Returns what failed, or nothing once the lock is held.
std::optional<std::string> lockRunDirectory(const std::string &directory, bool exclusive);

} // namespace tarn::helper
