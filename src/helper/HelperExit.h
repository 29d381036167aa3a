#pragma once

#include <string>

namespace tarn::helper {

// "tarn-helper: <message>" on standard error; answers failureExitStatus.
int fail(const std::string &message);
// The refusal line (refusalPrefix, then why) on standard error; answers refusalExitStatus.
int refuse(const std::string &message);
// "tarn-helper: <message>" on standard error, for what is said without failing.
void note(const std::string &message);

} // namespace tarn::helper
