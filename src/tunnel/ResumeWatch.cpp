#include "ResumeWatch.h"

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

ResumeWatch::ResumeWatch(QDBusConnection bus, QObject *parent)
    : QObject(parent)
{
    // The caller tells the user, once: a machine without the bus stays so.
    if (!bus.isConnected())
        return;
    // With the service named, QtDBus follows the name's owner and drops the
    // signal from anyone else; the signature drops any other argument shape.
    m_listening = bus.connect(logindService, logindPath, logindManager, QStringLiteral("PrepareForSleep"),
                              QStringLiteral("b"), this, SLOT(onPrepareForSleep(bool)));
}

QString ResumeWatch::unavailableNote()
{
    return QStringLiteral(
        "TARN cannot reach the system bus (D-Bus), so it is not told when this computer wakes from sleep: "
        "a tunnel that dropped during sleep shows at the next check, within 8 seconds. "
        "Start the system's D-Bus service (the dbus package) for a check at wake-up. "
        "This note is shown once.");
}

void ResumeWatch::onPrepareForSleep(bool starting)
{
    if (!starting)
        Q_EMIT resumed();
}
