#pragma once

#include <QString>

namespace testsupport {

// Where the build tree is, for tests that write pictures for people to look at.
QString buildDirectory();

} // namespace testsupport
