#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

namespace testsupport {

QString buildDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("TARN_BUILD_DIR");
    return fromEnvironment.isEmpty() ? QCoreApplication::applicationDirPath() : fromEnvironment;
}

bool waitUntil(const std::function<bool()> &condition, int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

} // namespace testsupport
