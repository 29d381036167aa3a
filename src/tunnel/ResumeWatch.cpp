#include "ResumeWatch.h"

#include <QDebug>

namespace {

const QString logindService = QStringLiteral("org.freedesktop.login1");
const QString logindPath = QStringLiteral("/org/freedesktop/login1");
const QString logindManager = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

ResumeWatch::ResumeWatch(QDBusConnection bus, QObject *parent)
    : QObject(parent)
{
    if (!bus.isConnected()) {
        qInfo("No system bus: the tunnel is not checked on resume");
        return;
    }
    // With the service named, QtDBus follows the name's owner and drops the
    // signal from anyone else; the signature drops any other argument shape.
    m_listening = bus.connect(logindService, logindPath, logindManager, QStringLiteral("PrepareForSleep"),
                              QStringLiteral("b"), this, SLOT(onPrepareForSleep(bool)));
    if (!m_listening)
        qInfo("The system bus refused the sleep subscription: the tunnel is not checked on resume");
}

void ResumeWatch::onPrepareForSleep(bool starting)
{
    if (!starting)
        Q_EMIT resumed();
}
