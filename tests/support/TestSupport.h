#pragma once

#include <QString>

#include <functional>

namespace testsupport {

// Where the build tree is, for tests that write pictures for people to look at.
QString buildDirectory();

// Spins the event loop until the condition holds; false once the time is up.
bool waitUntil(const std::function<bool()> &condition, int milliseconds);

} // namespace testsupport
