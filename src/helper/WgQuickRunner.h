#pragma once

#include <string>
#include <string_view>

namespace tarn::helper {

// The only environment wg-quick sees, whoever called the helper.
inline constexpr const char *fixedPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr const char *fixedLocale = "LC_ALL=C";

// Runs wg-quick <verb> <configPath> (found on the fixed PATH) with the fixed
// environment, standard input from /dev/null and the helper's own standard
// output and error; waits for it. Returns its exit status (128 + signal when
// it was killed), or failureExitStatus with a line on standard error when it
// could not be started.
int runWgQuick(std::string_view verb, const std::string &configPath);

} // namespace tarn::helper
