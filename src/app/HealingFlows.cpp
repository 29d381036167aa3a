#include "TarnAppModel_p.h"

#include <QDateTime>
#include <QPointer>

#include <cmath>

namespace {

std::chrono::milliseconds delayBefore(const std::vector<std::chrono::milliseconds> &delays, std::size_t attempt)
{
    if (delays.empty())
        return std::chrono::minutes(5);
    return delays[std::min(attempt, delays.size()) - 1];
}

} // namespace

bool TarnAppModel::autoReconnect() const
{
    return d->settings->value(QString::fromLatin1(modelkeys::autoReconnect), true).toBool();
}

void TarnAppModel::setAutoReconnect(bool enabled)
{
    if (enabled == autoReconnect())
        return;
    d->settings->setValue(QString::fromLatin1(modelkeys::autoReconnect), enabled);
    d->settings->sync();
    if (!enabled)
        stopHealing();
    Q_EMIT autoReconnectChanged();
    Q_EMIT changed();
    considerHealing();
}

bool TarnAppModel::notificationsEnabled() const
{
    return desktopAlertsEnabled(*d->settings);
}

void TarnAppModel::setNotificationsEnabled(bool enabled)
{
    if (enabled == notificationsEnabled())
        return;
    setDesktopAlertsEnabled(*d->settings, enabled);
    Q_EMIT notificationsEnabledChanged();
    Q_EMIT changed();
}

void TarnAppModel::watchTunnelHealth()
{
    // Queued, so a flow that changes the state several times in a row has
    // finished its step before the change is judged.
    connect(d->wireGuard, &WireGuardController::stateChanged, this, &TarnAppModel::considerHealing,
            Qt::QueuedConnection);
    connect(d->wireGuard, &WireGuardController::killSwitchBlockChanged, this, &TarnAppModel::considerHealing,
            Qt::QueuedConnection);
}

void TarnAppModel::considerHealing()
{
    const TunnelState state = d->wireGuard->state();
    // The banner says it too while the server is silent, and stops once it answers.
    const bool bannerIsSilence = d->tunnelBanner == TunnelBanner::ServerSilent;
    if (state.isWithoutReply() && (!m_errorMessage || bannerIsSilence))
        setTunnelBanner(TunnelBanner::ServerSilent, state.noReplyText());
    else if (!state.isWithoutReply() && bannerIsSilence)
        setErrorMessage(std::nullopt);
    if (state.isConnected() && !state.isWithoutReply()) {
        d->tunnelWanted = true;
        return;
    }
    if (m_isReconnecting || state.isTransitioning())
        return;
    // A tunnel taken down cleanly was taken down on purpose, by whoever did
    // it; one that vanished behind the armed block, or stopped answering, died.
    const bool dead = state.isWithoutReply() || d->wireGuard->isKillSwitchDrop();
    if (!dead) {
        d->tunnelWanted = false;
        return;
    }
    if (!d->tunnelWanted || !m_isSignedIn)
        return;
    const QString why = state.isWithoutReply() ? state.noReplyText() : QStringLiteral("The tunnel went down.");
    if (!autoReconnect()) {
        d->tunnelWanted = false;
        Q_EMIT alertRaised({ DesktopAlert::Topic::Tunnel, QStringLiteral("Tunnel dropped"), why });
        return;
    }
    healTunnel(why);
}

void TarnAppModel::stopHealing()
{
    ++d->healGeneration;
    setIsReconnecting(false);
}

QCoro::Task<> TarnAppModel::healTunnel(QString why)
{
    QPointer<TarnAppModel> self(this);
    const quint64 generation = ++d->healGeneration;
    setIsReconnecting(true);
    if (d->wireGuard->killSwitchBlocking())
        Q_EMIT alertRaised({ DesktopAlert::Topic::Tunnel, QStringLiteral("Kill switch is blocking"),
                             why + QStringLiteral(" Nothing leaves this computer until the tunnel is back.") });
    else
        Q_EMIT alertRaised(
            { DesktopAlert::Topic::Tunnel, QStringLiteral("Tunnel dropped"), why + QStringLiteral(" Reconnecting…") });

    for (std::size_t attempt = 0;; ++attempt) {
        if (attempt > 0) {
            co_await d->sleep(delayBefore(d->reconnectDelays, attempt));
            if (!self || generation != d->healGeneration)
                co_return;
        }
        const std::optional<QString> refusal = co_await reconnectOnce();
        if (!self || generation != d->healGeneration)
            co_return;
        if (d->wireGuard->state().isConnected()) {
            setIsReconnecting(false);
            Q_EMIT alertRaised({ DesktopAlert::Topic::Tunnel, QStringLiteral("Reconnected"),
                                 QStringLiteral("Encrypted via ") + selectedRegion().city + u'.' });
            co_return;
        }
        // The service said why, or the account is gone: trying again changes nothing.
        if (refusal || !m_isSignedIn) {
            const QString reason = refusal.value_or(m_errorMessage.value_or(QStringLiteral("Signed out.")));
            d->tunnelWanted = false;
            setIsReconnecting(false);
            setErrorMessage(reason);
            Q_EMIT alertRaised({ DesktopAlert::Topic::Tunnel, QStringLiteral("Reconnect gave up"), reason });
            co_return;
        }
    }
}

QCoro::Task<std::optional<QString>> TarnAppModel::reconnectOnce()
{
    QPointer<TarnAppModel> self(this);
    WireGuardController *wireGuard = d->wireGuard;
    // The dead tunnel goes first: requests would vanish into it. Behind the
    // kill switch the block stays, and the registration gets its opening.
    if (wireGuard->state().isConnected()) {
        if (wireGuard->killSwitchBlocking())
            co_await wireGuard->holdForReconnect();
        else
            co_await wireGuard->down();
        if (!self)
            co_return std::nullopt;
    }
    co_return co_await connectTunnel();
}

QCoro::Task<> TarnAppModel::checkTunnelNow()
{
    WireGuardController *wireGuard = d->wireGuard;
    if (!wireGuard->state().isConnected() || m_isReconnecting)
        co_return;
    QPointer<TarnAppModel> self(this);
    const std::optional<quint64> before = wireGuard->bytesReceived();
    // The overview goes through the tunnel: any answer at all, a handshake
    // included, raises the count, whatever the request itself ends in.
    loadOverview(false);
    co_await d->sleep(d->probeWait);
    if (!self || !wireGuard->state().isConnected())
        co_return;
    if (before && wireGuard->bytesReceived() == before)
        wireGuard->noteProbeUnanswered();
}

void TarnAppModel::alertPassEnding()
{
    if (!m_activePass || !m_activePass->active)
        return;
    const auto now = double(QDateTime::currentSecsSinceEpoch());
    const double left = m_activePass->activeUntil - now;
    if (left <= 0 || left > 24 * 3600 || d->passEndAnnounced == m_activePass->activeUntil)
        return;
    d->passEndAnnounced = m_activePass->activeUntil;
    const int hours = std::max(1, int(std::ceil(left / 3600)));
    Q_EMIT alertRaised({ DesktopAlert::Topic::Account, QStringLiteral("VPN pass ends soon"),
                         QStringLiteral("Your pass ends in %1 h. Top up to stay connected.").arg(hours) });
}
