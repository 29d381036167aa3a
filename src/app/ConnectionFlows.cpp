#include "ServiceCall.h"
#include "TarnApiError.h"
#include "TarnAppModel_p.h"

#include <QPointer>
#include <QUrl>

QCoro::Task<> TarnAppModel::toggleConnection()
{
    QPointer<TarnAppModel> self(this);
    WireGuardController *wireGuard = d->wireGuard;

    setErrorMessage(std::nullopt);
    stopHealing();
    d->tunnelWanted = false;

    if (wireGuard->state().isConnected()) {
        co_await wireGuard->down();
        if (!self)
            co_return;
        announceTunnelOutcome(QStringLiteral("Disconnected."));
        co_return;
    }
    // Any other state, error and the transitions included, means connect.
    co_await connectTunnel();
    if (self && m_errorMessage)
        Q_EMIT alertRaised({ DesktopAlert::Topic::Tunnel, QStringLiteral("Connect failed"), *m_errorMessage });
}

QCoro::Task<std::optional<QString>> TarnAppModel::connectTunnel()
{
    QPointer<TarnAppModel> self(this);
    WireGuardController *wireGuard = d->wireGuard;

    setErrorMessage(std::nullopt);
    if (!m_isSignedIn) {
        setErrorMessage(QStringLiteral("Sign in before connecting."));
        co_return std::nullopt;
    }
    if (!wireGuard->wgQuickPath()) {
        setErrorMessage(QStringLiteral("Install wireguard-tools first."));
        co_return std::nullopt;
    }
    // A block the user turned the switch off for goes first, as the switch says.
    if (!wireGuard->killSwitchEnabled() && (!co_await releaseKillSwitchDrop() || !self))
        co_return std::nullopt;
    // Registering needs the service: behind a held block it gets a narrow
    // opening of its own, closed again whatever happens next.
    const bool throughBlock = wireGuard->killSwitchBlocking() && !wireGuard->state().isConnected();
    if (throughBlock) {
        const std::optional<QString> refused = co_await wireGuard->openServiceThroughBlock();
        if (!self)
            co_return std::nullopt;
        if (refused) {
            setErrorMessage(*refused);
            co_return std::nullopt;
        }
    }

    setIsLoading(true);
    const std::optional<QString> previousDeviceId = m_activeDeviceId;

    // The stored identifier goes out even when it names no listed region.
    ServiceOutcome<TarnApiClient::Registration> registration
        = co_await attempt(d->api->registerDevice(m_selectedRegionId, std::nullopt));
    if (!self)
        co_return std::nullopt;

    if (!registration.succeeded()) {
        setIsLoading(false);
        if (throughBlock) {
            co_await wireGuard->closeServiceThroughBlock();
            if (!self)
                co_return std::nullopt;
        }
        if (registration.failure.unauthorized) {
            co_await signOutExpiredSession({});
            co_return TarnApiError::unauthorized().description();
        }
        setErrorMessage(registration.failure.description);
        co_return registration.failure.serviceRefused ? std::optional(registration.failure.description) : std::nullopt;
    }

    const DeviceRegistrationResponse reply = registration.value->response;
    setActiveDeviceId(reply.device.id);
    setIsLoading(false);

    // The tunnel goes where the service said, not where the local list points.
    const QString endpoint = reply.region.endpointHost + QLatin1Char(':') + QString::number(reply.region.endpointPort);
    co_await wireGuard->up(reply.region.id, endpoint, registration.value->wgQuickConfiguration);
    if (!self)
        co_return std::nullopt;
    // A tunnel that came up replaced the table and its opening; one that did not may have left it.
    if (throughBlock && !wireGuard->state().isConnected()) {
        co_await wireGuard->closeServiceThroughBlock();
        if (!self)
            co_return std::nullopt;
    }

    // Every connect uses a fresh device, so the one used before is retired,
    // whether or not the tunnel came up. Its failure is nobody's concern.
    if (previousDeviceId && *previousDeviceId != reply.device.id) {
        co_await attempt(d->api->deleteDevice(*previousDeviceId));
        if (!self)
            co_return std::nullopt;
    }

    announceTunnelOutcome(QStringLiteral("Encrypted via ") + reply.region.city + QLatin1Char('.'));

    // Locked down, the service's addresses the block lets through follow
    // the service's as they resolve now.
    if (wireGuard->lockdownOn() && wireGuard->state().isConnected()) {
        if (const std::optional<QString> failure = co_await refreshLockdownService(); self && failure)
            setErrorMessage(*failure);
        if (!self)
            co_return std::nullopt;
    }

    // The refresh leaves a failed up's banner in place: clearing it here
    // would hide why the tunnel is not up. Its own failure still replaces it.
    co_await loadOverview(false);
    co_return std::nullopt;
}

QCoro::Task<> TarnAppModel::setKillSwitch(bool enabled)
{
    stopHealing();
    QPointer<TarnAppModel> self(this);
    const std::optional<QString> failure = co_await d->wireGuard->applyKillSwitch(enabled);
    if (self && failure)
        setErrorMessage(*failure);
}

QCoro::Task<> TarnAppModel::reapplyKillSwitch()
{
    QPointer<TarnAppModel> self(this);
    const std::optional<QString> failure = co_await d->wireGuard->reapplyKillSwitch();
    if (!self)
        co_return;
    if (failure)
        setErrorMessage(*failure);
    else if (d->tunnelBanner == TunnelBanner::KillSwitchRulesMissing)
        setErrorMessage(std::nullopt);
}

QCoro::Task<bool> TarnAppModel::releaseKillSwitchDrop()
{
    if (!d->wireGuard->isKillSwitchDrop())
        co_return true;
    QPointer<TarnAppModel> self(this);
    co_await d->wireGuard->release();
    if (!self)
        co_return false;
    const TunnelState after = d->wireGuard->state();
    if (after.kind() != TunnelState::Kind::Error)
        co_return true;
    setErrorMessage(after.message());
    co_return false;
}

// The controller's error goes to the banner; any other outcome is announced.
void TarnAppModel::announceTunnelOutcome(const QString &notice)
{
    const TunnelState after = d->wireGuard->state();
    if (after.kind() == TunnelState::Kind::Error)
        setErrorMessage(after.message());
    else
        showToast(notice);
}

QCoro::Task<> TarnAppModel::selectRegion(QString id)
{
    if (id == m_selectedRegionId)
        co_return;
    QPointer<TarnAppModel> self(this);

    setSelectedRegionId(id);
    stopHealing();

    if (!d->wireGuard->state().isConnected())
        co_return;
    // Behind the kill switch the new tunnel replaces the old one with the
    // block held throughout (the registration goes through the old tunnel);
    // without it, down here, then a fresh connect.
    if (!d->wireGuard->killSwitchBlocking()) {
        co_await d->wireGuard->down();
        if (!self)
            co_return;
    }
    co_await connectTunnel();
}

QCoro::Task<> TarnAppModel::revokeDevice(VpnDevice device)
{
    QPointer<TarnAppModel> self(this);

    setErrorMessage(std::nullopt);
    if (m_activeDeviceId == device.id) {
        stopHealing();
        d->tunnelWanted = false;
    }

    if (m_activeDeviceId == device.id && d->wireGuard->state().isConnected()) {
        co_await d->wireGuard->down();
        if (!self)
            co_return;
    }
    if (m_activeDeviceId == device.id && (!co_await releaseKillSwitchDrop() || !self))
        co_return;

    ServiceOutcome<DeviceDeleteResponse> outcome = co_await attempt(d->api->deleteDevice(device.id));
    if (!self)
        co_return;

    // A refused session only shows its text here; the user stays signed in.
    if (!outcome.succeeded()) {
        setErrorMessage(outcome.failure.description);
        co_return;
    }

    if (m_activeDeviceId == device.id)
        setActiveDeviceId(std::nullopt);
    QList<VpnDevice> remaining = m_devices;
    remaining.removeIf([&device](const VpnDevice &listed) { return listed.id == device.id; });
    setDevices(std::move(remaining));
    showToast(QStringLiteral("Device revoked."));
}
