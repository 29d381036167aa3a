#include "TestSupport.h"

#include <QCoreApplication>

namespace testsupport {

QString buildDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("TARN_BUILD_DIR");
    return fromEnvironment.isEmpty() ? QCoreApplication::applicationDirPath() : fromEnvironment;
}

} // namespace testsupport
