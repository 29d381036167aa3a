// The two "always on" settings: connect when the app starts signed in, and
// lockdown, the block that holds with or without a tunnel from boot.

#include "TarnAppModel_p.h"

#include <QPointer>

bool TarnAppModel::autoConnect() const
{
    return d->settings->value(QString::fromLatin1(modelkeys::autoConnect), false).toBool();
}

void TarnAppModel::setAutoConnect(bool enabled)
{
    if (enabled == autoConnect())
        return;
    d->settings->setValue(QString::fromLatin1(modelkeys::autoConnect), enabled);
    d->settings->sync();
    Q_EMIT autoConnectChanged();
    Q_EMIT changed();
}

bool TarnAppModel::lockdown() const
{
    return d->wireGuard->lockdownOn();
}

QString TarnAppModel::lockdownLine() const
{
    return d->wireGuard->lockdownBlocking() ? WireGuardController::lockdownMessage() : QString();
}

void TarnAppModel::watchLockdown()
{
    for (const auto signal : { &WireGuardController::lockdownChanged, &WireGuardController::killSwitchBlockChanged,
                               &WireGuardController::stateChanged })
        connect(d->wireGuard, signal, this, &TarnAppModel::lockdownChanged);
}

QCoro::Task<> TarnAppModel::setLockdown(bool on)
{
    QPointer<TarnAppModel> self(this);
    std::optional<QString> failure;
    if (on) {
        failure = co_await refreshLockdownService();
    } else {
        failure = co_await d->wireGuard->applyLockdown(false);
        // With a tunnel up the helper kept the block: it stays only if the kill switch wants it.
        if (self && !failure && d->wireGuard->state().isConnected() && !d->wireGuard->killSwitchEnabled())
            failure = co_await d->wireGuard->applyKillSwitch(false);
    }
    if (self && failure)
        setErrorMessage(*failure);
}

// The helper looks the service up itself and lets it through for this user.
QCoro::Task<std::optional<QString>> TarnAppModel::refreshLockdownService()
{
    co_return co_await d->wireGuard->applyLockdown(true);
}

QCoro::Task<> TarnAppModel::connectAtStart()
{
    const TunnelState state = d->wireGuard->state();
    if (!d->connectsAtStart || !m_isSignedIn || !autoConnect() || state.isConnected() || state.isTransitioning())
        co_return;
    QPointer<TarnAppModel> self(this);
    co_await connectTunnel();
    if (self && m_errorMessage)
        Q_EMIT alertRaised({ DesktopAlert::Topic::Tunnel, QStringLiteral("Connect failed"), *m_errorMessage });
}

void TarnAppModel::startSetLockdown(bool on)
{
    setLockdown(on);
}
