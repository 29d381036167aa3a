#include "ServiceCall.h"
#include "TarnAppModel_p.h"

#include <QPointer>

QCoro::Task<> TarnAppModel::bootstrap()
{
    QPointer<TarnAppModel> self(this);

    // A tunnel that drops behind the armed kill switch, or a block whose
    // rules someone removed, says so in the banner, from now on and when the
    // first check already found it so.
    const auto reportKillSwitchProblem = [this] {
        const WireGuardController *wireGuard = d->wireGuard;
        if (wireGuard->killSwitchRulesMissing())
            setErrorMessage(WireGuardController::killSwitchMissingMessage());
        else if (wireGuard->state() == TunnelState::error(WireGuardController::killSwitchDropMessage()))
            setErrorMessage(WireGuardController::killSwitchDropMessage());
    };
    connect(d->wireGuard, &WireGuardController::stateChanged, this, reportKillSwitchProblem);
    connect(d->wireGuard, &WireGuardController::killSwitchBlockChanged, this, reportKillSwitchProblem);
    reportKillSwitchProblem();

    co_await readStoredAccount();
    if (!self)
        co_return;

    // Locked down, the service is reached by remembered addresses only, and
    // that is known once the machine's block has been read.
    co_await d->wireGuard->untilFirstLook();
    if (!self)
        co_return;

    if (d->startUp == StartUp::Complete) {
        // A failed or empty fetch keeps the list already shown, silently.
        ServiceOutcome<QList<VpnRegion>> regions = co_await attempt(d->api->fetchRegions());
        if (!self)
            co_return;
        if (regions.succeeded() && !regions.value->isEmpty())
            setRegions(*regions.value);

        if (m_isSignedIn) {
            co_await refreshOverview();
            if (!self)
                co_return;
        }
    }

    m_bootstrapped = true;
    Q_EMIT bootstrapFinished();
    if (d->startUp == StartUp::Complete)
        co_await connectAtStart();
}

QCoro::Task<> TarnAppModel::readStoredAccount()
{
    QPointer<TarnAppModel> self(this);

    // What the keychain remembers; the service is not asked whether the
    // session is still good until the overview. A keychain that cannot
    // answer says so, and nothing it holds is touched.
    ServiceOutcome<bool> hasSession = co_await attempt(d->api->hasStoredSession());
    if (!self)
        co_return;
    setKeychainUnreadable(!hasSession.succeeded());
    if (!hasSession.succeeded()) {
        setErrorMessage(hasSession.failure.description);
        co_return;
    }
    setIsSignedIn(*hasSession.value);

    ServiceOutcome<std::optional<QString>> hint = co_await attempt(d->api->storedTokenHint());
    if (!self)
        co_return;
    setTokenHint(hint.value.value_or(std::nullopt));

    ServiceOutcome<std::optional<QString>> deviceId = co_await attempt(d->api->storedDeviceId());
    if (!self)
        co_return;
    setActiveDeviceId(deviceId.value.value_or(std::nullopt));

    // The region of the last registered device wins over the preference.
    ServiceOutcome<std::optional<QString>> regionId = co_await attempt(d->api->storedRegionId());
    if (!self)
        co_return;
    if (const auto id = regionId.value.value_or(std::nullopt); id && !id->isEmpty())
        setSelectedRegionId(*id);
}

QCoro::Task<> TarnAppModel::refreshOverview()
{
    // A keychain that was locked at start is asked again: once it answers,
    // the account it holds comes back without a restart.
    if (m_keychainUnreadable) {
        QPointer<TarnAppModel> self(this);
        setErrorMessage(std::nullopt);
        co_await readStoredAccount();
        if (!self || m_keychainUnreadable)
            co_return;
    }
    co_await loadOverview(true);
}

QCoro::Task<> TarnAppModel::loadOverview(bool clearsBanner)
{
    if (!m_isSignedIn)
        co_return;
    QPointer<TarnAppModel> self(this);

    setIsLoading(true);
    if (clearsBanner)
        setErrorMessage(std::nullopt);

    ServiceOutcome<VpnOverview> outcome = co_await attempt(d->api->fetchOverview());
    if (!self)
        co_return;

    if (outcome.succeeded()) {
        const VpnOverview &overview = *outcome.value;
        setBalanceMicroUsdc(overview.balanceMicroUsdc);
        setBalanceUsd(overview.balanceUsd);
        setTokenHint(overview.tokenHint ? overview.tokenHint : m_tokenHint);
        setActivePass(overview.pass);
        setApiPerk(overview.apiPerk);
        setDevices(overview.devices);
        setMaxDevices(overview.maxDevices);
        if (!overview.regions.isEmpty())
            setRegions(overview.regions);
        setIsLoading(false);
        alertPassEnding();
        co_return;
    }

    if (outcome.failure.unauthorized) {
        if (co_await signOutExpiredSession([this] { setTokenHint(std::nullopt); }))
            setIsLoading(false);
        co_return;
    }

    setErrorMessage(outcome.failure.description);
    setIsLoading(false);
}
