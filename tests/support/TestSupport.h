#pragma once

#include <QProcessEnvironment>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QProcess;

namespace testsupport {

// Where the build tree is, for tests that write pictures for people to look at.
QString buildDirectory();

// Spins the event loop until the condition holds; false once the time is up.
bool waitUntil(const std::function<bool()> &condition, int milliseconds);

// Ends each process, the last started first (a server before the display or
// bus it runs on): politely, then for good after three seconds.
void stopInReverse(std::vector<std::unique_ptr<QProcess>> &processes);

// A sanitizer build names files under the build tree in its options (where
// reports go, the leak suppressions), which a process run as another user
// cannot reach. These options point at copies under `readable` instead;
// returnSanitizerReports then puts what was written there back where the
// sanitizer run looks for reports.
QProcessEnvironment sanitizersReachableFrom(QProcessEnvironment environment, const QString &readable);
void returnSanitizerReports(const QString &readable);

} // namespace testsupport
