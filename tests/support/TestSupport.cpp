/*
 * Gives tests shared helpers for waiting, stopping child processes and collecting sanitizer
 * reports. The two sanitizer functions form a pair around a child that may be unable to reach the
 * original paths: sanitizersReachableFrom redirects its reports into a readable folder before it
 * starts, and returnSanitizerReports copies them back once it has ended. Both must be given the
 * same folder.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
    // The condition is tested before the deadline, so it is checked at least once and again after
    // the last pause. With 120 ms the checks fall at roughly 0, 50, 100 and 150 ms.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // qWait handles events while it pauses, so conditions that depend on signals or sockets
        // can come true.
        QTest::qWait(50);
    }
    return true;
}

} // namespace testsupport

void testsupport::stopInReverse(std::vector<std::unique_ptr<QProcess>> &processes)
{
    // Later processes may depend on earlier ones, so the last in the list stops first. The entries
    // must not be null; they stay in the vector after stopping.
    for (auto it = processes.rbegin(); it != processes.rend(); ++it) {
        QProcess &process = **it;
        if (process.state() == QProcess::NotRunning)
            continue;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished(1000);
        }
    }
}

namespace testsupport {

namespace {

    constexpr const char *sanitizerVariables[] = { "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS" };
    const QString reportsFolder = QStringLiteral("sanitizer-reports");

} // namespace

// Works on its own copy of the environment and returns it, rewriting log_path and suppressions and
// keeping other options as they are.
QProcessEnvironment sanitizersReachableFrom(QProcessEnvironment environment, const QString &readable)
{
    const QDir folder(readable);
    const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
        | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    for (const char *variable : sanitizerVariables) {
        QStringList options = environment.value(QLatin1String(variable)).split(u':', Qt::SkipEmptyParts);
        if (options.isEmpty())
            continue;
        for (QString &option : options) {
            const QString key = option.section(u'=', 0, 0);
            // Takes everything after the first =, so a value may itself contain one.
            const QString value = option.section(u'=', 1);
            if (key == QLatin1String("log_path")) {
                folder.mkpath(reportsFolder);
                // The child may run as another user, who must be able to create files here.
                QFile::setPermissions(folder.filePath(reportsFolder), everyone);
                // With readable set to /tmp/t, log_path=/build/asan becomes
                // log_path=/tmp/t/sanitizer-reports/asan.
                option = key + u'=' + folder.filePath(reportsFolder + u'/' + QFileInfo(value).fileName());
            } else if (key == QLatin1String("suppressions")) {
                const QString copy = folder.filePath(QFileInfo(value).fileName());
                // Variables naming the same file share one copy, and a copy from an earlier call
                // is kept.
                if (!QFile::exists(copy))
                    QFile::copy(value, copy);
                QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
                option = key + u'=' + copy;
            }
        }
        environment.insert(QLatin1String(variable), options.join(u':'));
    }
    return environment;
}

void returnSanitizerReports(const QString &readable)
{
    const QDir written(QDir(readable).filePath(reportsFolder));
    // This process's own variables still hold the original paths, which tell where the reports
    // belong.
    const QProcessEnvironment own = QProcessEnvironment::systemEnvironment();
    for (const char *variable : sanitizerVariables) {
        for (const QString &option : own.value(QLatin1String(variable)).split(u':', Qt::SkipEmptyParts)) {
            if (option.section(u'=', 0, 0) != QLatin1String("log_path"))
                continue;
            const QFileInfo original(option.section(u'=', 1));
            // Sanitizers add the process id to log_path, so asan matches asan.1234. QFile::copy
            // does not overwrite, so a report already there under that name stays.
            const QStringList reports = written.entryList({ original.fileName() + QStringLiteral(".*") }, QDir::Files);
            for (const QString &report : reports)
                QFile::copy(written.filePath(report), original.dir().filePath(report));
        }
    }
}

} // namespace testsupport
