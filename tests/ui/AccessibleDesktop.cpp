/*
 * Starts a private X server and the accessibility bus launcher, then points this process's
 * environment at them. The constructor goes step by step and returns at the first failure with the
 * reason in m_missing, so an empty reason means that every step went through. DISPLAY is set only
 * once the server's socket exists. The destructor ends both processes and leaves the environment
 * variables as they are.
 */
#include "AccessibleDesktop.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace {

const QString busLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");

bool waitFor(const QString &path, QProcess &process)
{
    // Checks every 50 ms for up to ten seconds, and gives up early once the process has exited,
    // since the path would then not appear.
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (QFile::exists(path))
            return true;
        if (process.state() == QProcess::NotRunning)
            return false;
        QThread::msleep(50);
    }
    return false;
}

void stop(QProcess *process)
{
    // The pointer is null when the constructor returned before making that process.
    if (!process || process->state() == QProcess::NotRunning)
        return;
    // Asks politely first and kills after three seconds. The last wait collects the killed process
    // before its QProcess is destroyed.
    process->terminate();
    if (!process->waitForFinished(3000))
        process->kill();
    process->waitForFinished(1000);
}

} // namespace

AccessibleDesktop::AccessibleDesktop()
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        m_missing = QStringLiteral("Xvfb is not installed");
        return;
    }
    if (!QFile::exists(busLauncher)) {
        m_missing = QStringLiteral("at-spi-bus-launcher is not installed (at-spi2-core)");
        return;
    }
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        m_missing = QStringLiteral("no D-Bus session bus (run under scripts/with-keyring.sh)");
        return;
    }
    // The first display number nobody holds.
    int display = 90;
    // With lock files for 90 and 91 present, the server gets :92.
    while (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(display)) && display < 190)
        ++display;
    m_xvfb = std::make_unique<QProcess>();
    m_xvfb->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_xvfb->start(xvfb,
                  { QStringLiteral(":%1").arg(display), QStringLiteral("-screen"), QStringLiteral("0"),
                    QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    // A started process is not yet a listening one; the socket file shows that clients can
    // connect.
    if (!m_xvfb->waitForStarted() || !waitFor(QStringLiteral("/tmp/.X11-unix/X%1").arg(display), *m_xvfb)) {
        m_missing = QStringLiteral("Xvfb did not start on :%1").arg(display);
        return;
    }
    qputenv("DISPLAY", QByteArray(":") + QByteArray::number(display));
    m_busLauncher = std::make_unique<QProcess>();
    m_busLauncher->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_busLauncher->start(busLauncher, { QStringLiteral("--launch-immediately") });
    if (!m_busLauncher->waitForStarted()) {
        m_missing = QStringLiteral("at-spi-bus-launcher did not start");
        return;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    qputenv("NO_AT_BRIDGE", "0");
}

AccessibleDesktop::~AccessibleDesktop()
{
    stop(m_busLauncher.get());
    stop(m_xvfb.get());
}
