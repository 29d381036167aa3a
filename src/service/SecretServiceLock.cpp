/*
 * Asks the Secret Service over the session bus for the Locked property of the collection behind
 * its default alias, suspending the caller until the reply comes.
 */
#include "SecretServiceLock.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace SecretServiceLock {

QCoro::Task<bool> defaultCollectionLocked()
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(get, 5000));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    const QDBusPendingReply<QDBusVariant> reply = watcher;
    // An error, no answer within 5000 ms or a reply of another type leaves the reply invalid,
    // which counts as not locked.
    co_return reply.isValid() && reply.value().variant().toBool();
}

} // namespace SecretServiceLock
