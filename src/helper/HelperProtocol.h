#pragma once

#include <string_view>

// What the client and the root helper agree on beyond wg-quick's own output.
namespace tarn::helper {

// The helper's refusal of a configuration: this exit status, and one line on
// standard error that starts with refusalPrefix and names the key.
inline constexpr int refusalExitStatus = 2;
inline constexpr std::string_view refusalPrefix = "tarn-helper: refused: ";

// The helper's own failures (not root, cannot write its file) exit with this.
inline constexpr int failureExitStatus = 1;

} // namespace tarn::helper
