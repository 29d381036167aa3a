/*
 * Builds the model around its API client, tunnel controller and leak check, and publishes account,
 * region and notice state to QML. The constructor wires up the controller's signals and then
 * queues bootstrap, which fills the fields through the private setters. Those setters signal a
 * field only when its value differs. The start actions launch the coroutine operations and return
 * without waiting for them. The client and controller made here share the model's own settings
 * object.
 */
#include "TarnAppModel.h"

#include "BuildConfig.h"
#include "ClientEnvironment.h"
#include "ExcludedApps.h"
#include "KeychainStore.h"
#include "LeakCheckModel.h"
#include "LiveTunnelReader.h"
#include "LookupRouteFollower.h"
#include "TarnAppModel_p.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QSet>
#include <QTimer>

namespace {

std::shared_ptr<QSettings> userSettings()
{
    return std::make_shared<QSettings>(QStringLiteral("tarn"), QStringLiteral("tarn"));
}

// The service's and the servers' remembered addresses live with the model's own settings.
TarnApiClient::Options clientOptions(std::shared_ptr<QSettings> settings)
{
    TarnApiClient::Options options = clientOptionsFromEnvironment();
    options.settings = std::move(settings);
    return options;
}

WireGuardController::Environment productionTunnelEnvironment(TarnApiClient *api, std::shared_ptr<QSettings> settings)
{
    WireGuardController::Environment environment;
    environment.foundTunnel = LiveTunnelReader::readerFor(api);
    environment.settings = std::move(settings);
    return environment;
}

// An empty optional becomes an invalid QVariant, which QML sees as undefined, so a script can tell
// an absent text from an empty one.
template<typename T> QVariant optionalValue(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

template<typename T> QVariantList listValue(const QList<T> &list)
{
    QVariantList values;
    values.reserve(list.size());
    for (const T &item : list)
        values.append(QVariant::fromValue(item));
    return values;
}

} // namespace

TarnAppModel::TarnAppModel(QObject *parent)
    : TarnAppModel(Dependencies {}, parent)
{ }

TarnAppModel::TarnAppModel(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    // The order of the next steps matters: the settings go into the client, and both the settings
    // and the client go into the controller's environment.
    d->settings = dependencies.settings ? std::move(dependencies.settings) : userSettings();
    d->api = dependencies.api ? dependencies.api.release() : new TarnApiClient(clientOptions(d->settings));
    // release() gave up the unique_ptr's ownership, so from here the parent link is what deletes
    // the client. The controller is handed over in the same way.
    d->api->setParent(this);
    d->wireGuard = dependencies.wireGuard ? dependencies.wireGuard.release()
                                          : new WireGuardController(productionTunnelEnvironment(d->api, d->settings));
    d->wireGuard->setParent(this);
    d->leakCheck = new LeakCheckModel(d->api, d->wireGuard, this);
    d->noticeDuration = dependencies.noticeDuration;
    // An empty function would throw when called, so a missing clock is replaced here by QCoro's
    // timer.
    d->sleep = dependencies.sleep ? std::move(dependencies.sleep)
                                  : [](std::chrono::milliseconds duration) { return QCoro::sleepFor(duration); };
    d->openUrl = std::move(dependencies.openUrl);
    d->startUp = dependencies.startUp;
    d->reconnectDelays = std::move(dependencies.reconnectDelays);
    d->probeWait = dependencies.probeWait;
    d->connectsAtStart = dependencies.connectsAtStart;

    m_regions = builtInRegions();

    // Read once; this first assignment is not written back.
    const QVariant storedRegion = d->settings->value(QString::fromLatin1(modelkeys::selectedRegionId));
    // Only an absent key gives the default region. A stored empty string counts as valid and is
    // kept; selectedRegion() then falls back to the first region listed.
    m_selectedRegionId = storedRegion.isValid() ? storedRegion.toString() : defaultRegionId();

    forwardControllerChanges();
    watchTunnelHealth();
    watchLockdown();
    watchLanSharing();
    followLookupRoute(d->wireGuard, d->api);
    // Routes change with the tunnel; connections opened before must not be
    // reused. The first look only finds what was there all along, and
    // dropping then would cut the start-up's own requests off mid-reply.
    connect(d->wireGuard, &WireGuardController::stateChanged, d->api,
            [api = d->api, wireGuard = d->wireGuard, firstLook = true]() mutable {
                // The first signal uses up the flag. If it reports a settled state, such as a
                // tunnel already connected, nothing is dropped. If it reports a transition, the
                // tunnel is changing now and the idle connections go, as they do on every later
                // signal.
                const bool found = firstLook && !wireGuard->state().isTransitioning();
                firstLook = false;
                if (!found)
                    api->dropIdleConnections();
            });

    // Runs on the next turn of the event loop, so whoever creates the model can connect to its
    // signals before start-up publishes anything. With the model as context, the call is cancelled
    // if the model is destroyed first.
    QTimer::singleShot(0, this, [this] { bootstrap(); });
}

// Defined here because the header only declares Private, and the unique_ptr needs the complete
// type to delete it.
TarnAppModel::~TarnAppModel() = default;

TarnApiClient *TarnAppModel::api() const
{
    return d->api;
}

WireGuardController *TarnAppModel::wireGuard() const
{
    return d->wireGuard;
}

LeakCheckModel *TarnAppModel::leakCheck() const
{
    return d->leakCheck;
}

ExcludedApps *TarnAppModel::excludedApps() const
{
    // A const getter can fill this in because constness does not reach through the unique_ptr. The
    // constructor takes a non-const model, hence the cast.
    if (!d->excludedApps)
        d->excludedApps = new ExcludedApps(const_cast<TarnAppModel *>(this));
    return d->excludedApps;
}

// Every published change of the controller (state, tool paths, kill switch)
// is re-announced by the model, later on the event loop; the connection dies
// with the model.
void TarnAppModel::forwardControllerChanges()
{
    const QMetaObject *meta = d->wireGuard->metaObject();
    const QMetaMethod relay = QMetaMethod::fromSignal(&TarnAppModel::changed);
    QSet<int> forwarded;
    // Starts past QObject's own properties, so objectName is not relayed.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        // Properties can share one notify signal. Connecting each signal once keeps a single
        // emission from raising changed() several times.
        if (!property.hasNotifySignal() || forwarded.contains(property.notifySignalIndex()))
            continue;
        forwarded.insert(property.notifySignalIndex());
        connect(d->wireGuard, property.notifySignal(), this, relay, Qt::QueuedConnection);
    }
}

VpnRegion TarnAppModel::selectedRegion() const
{
    // The choice falls through four steps: the selected id, the first listed region, the built-in
    // default, then the first built-in one. A selected id missing from a fetched list therefore
    // still gives a usable region, while m_selectedRegionId keeps the missing id.
    for (const VpnRegion &region : m_regions) {
        if (region.id == m_selectedRegionId)
            return region;
    }
    if (!m_regions.isEmpty())
        return m_regions.first();
    const QList<VpnRegion> builtIn = builtInRegions();
    for (const VpnRegion &region : builtIn) {
        if (region.id == defaultRegionId())
            return region;
    }
    // first() needs a non-empty list, so builtInRegions() must hold at least one region.
    return builtIn.first();
}

QString TarnAppModel::openAiCodeLine() const
{
    // This base URL ends in /v1 and the Anthropic one does not; shellExports() keeps the same
    // difference.
    return QStringLiteral("OPENAI_BASE_URL=%1/v1").arg(QLatin1String(tarn::build::apiOrigin));
}

QString TarnAppModel::anthropicCodeLine() const
{
    return QStringLiteral("ANTHROPIC_BASE_URL=%1").arg(QLatin1String(tarn::build::apiOrigin));
}

QString TarnAppModel::shellExports() const
{
    const QLatin1String origin(tarn::build::apiOrigin);
    // One arg() call fills both places marked %1.
    return QStringLiteral("export OPENAI_BASE_URL=\"%1/v1\"\nexport ANTHROPIC_BASE_URL=\"%1\"").arg(origin);
}

QCoro::Task<> TarnAppModel::untilBootstrapped()
{
    // The signal fires once per bootstrap, so awaiting it after the fact would hang. bootstrap()
    // sets the flag before it emits, which leaves no gap between this test and the wait.
    if (m_bootstrapped)
        co_return;
    co_await qCoro(this, &TarnAppModel::bootstrapFinished);
}

// QML reads ------------------------------------------------------------------

QVariant TarnAppModel::tokenHintValue() const
{
    return optionalValue(m_tokenHint);
}

QVariant TarnAppModel::newlyGeneratedTokenValue() const
{
    return optionalValue(m_newlyGeneratedToken);
}

QVariant TarnAppModel::activePassValue() const
{
    return optionalValue(m_activePass);
}

QVariant TarnAppModel::apiPerkValue() const
{
    return optionalValue(m_apiPerk);
}

QVariantList TarnAppModel::regionsValue() const
{
    return listValue(m_regions);
}

QVariantList TarnAppModel::devicesValue() const
{
    return listValue(m_devices);
}

QVariant TarnAppModel::activeDeviceIdValue() const
{
    return optionalValue(m_activeDeviceId);
}

QVariant TarnAppModel::usdcDepositValue() const
{
    return optionalValue(m_usdcDeposit);
}

QVariant TarnAppModel::errorMessageValue() const
{
    return optionalValue(m_errorMessage);
}

QVariant TarnAppModel::toastMessageValue() const
{
    return optionalValue(m_toastMessage);
}

// Published fields -------------------------------------------------------------

void TarnAppModel::setIsSignedIn(bool value)
{
    publish(m_isSignedIn, value, &TarnAppModel::isSignedInChanged);
}

void TarnAppModel::setKeychainUnreadable(bool value)
{
    publish(m_keychainUnreadable, value, &TarnAppModel::keychainUnreadableChanged);
}

void TarnAppModel::setIsLoading(bool value)
{
    publish(m_isLoading, value, &TarnAppModel::isLoadingChanged);
}

void TarnAppModel::setIsSubmittingAuth(bool value)
{
    publish(m_isSubmittingAuth, value, &TarnAppModel::isSubmittingAuthChanged);
}

void TarnAppModel::setTokenHint(std::optional<QString> value)
{
    publish(m_tokenHint, std::move(value), &TarnAppModel::tokenHintChanged);
}

void TarnAppModel::setNewlyGeneratedToken(std::optional<QString> value)
{
    publish(m_newlyGeneratedToken, std::move(value), &TarnAppModel::newlyGeneratedTokenChanged);
}

void TarnAppModel::setBalanceUsd(double value)
{
    publish(m_balanceUsd, value, &TarnAppModel::balanceUsdChanged);
}

void TarnAppModel::setBalanceMicroUsdc(qint64 value)
{
    publish(m_balanceMicroUsdc, value, &TarnAppModel::balanceMicroUsdcChanged);
}

void TarnAppModel::setActivePass(std::optional<VpnPassInfo> value)
{
    publish(m_activePass, std::move(value), &TarnAppModel::activePassChanged);
}

void TarnAppModel::setApiPerk(std::optional<ApiPerkStatus> value)
{
    publish(m_apiPerk, std::move(value), &TarnAppModel::apiPerkChanged);
}

void TarnAppModel::setRegions(QList<VpnRegion> value)
{
    // Written out instead of using publish() because selectedRegion is derived from this list and
    // needs its own signal. Both signals come after the assignment, so a listener reads the new
    // list.
    if (m_regions == value)
        return;
    m_regions = std::move(value);
    Q_EMIT regionsChanged();
    Q_EMIT selectedRegionChanged();
    Q_EMIT changed();
}

// Every assignment after construction is remembered, even an unchanged one;
// the file is rewritten (and synced to disk) only when it holds something else.
void TarnAppModel::setSelectedRegionId(QString value)
{
    const QString key = QString::fromLatin1(modelkeys::selectedRegionId);
    // Another process may have written since this one last read.
    d->settings->sync();
    // A key that was never stored reads as an invalid QVariant, which differs from any string, so
    // even an empty id is written the first time.
    if (d->settings->value(key) != QVariant(value)) {
        d->settings->setValue(key, value);
        d->settings->sync();
    }
    // Compared after the write, not before. If another process stored B while this model holds A,
    // setting A puts A back in the file and announces nothing.
    if (m_selectedRegionId == value)
        return;
    m_selectedRegionId = std::move(value);
    Q_EMIT selectedRegionIdChanged();
    Q_EMIT selectedRegionChanged();
    Q_EMIT changed();
}

void TarnAppModel::setDevices(QList<VpnDevice> value)
{
    publish(m_devices, std::move(value), &TarnAppModel::devicesChanged);
}

void TarnAppModel::setMaxDevices(qint64 value)
{
    publish(m_maxDevices, value, &TarnAppModel::maxDevicesChanged);
}

void TarnAppModel::setActiveDeviceId(std::optional<QString> value)
{
    publish(m_activeDeviceId, std::move(value), &TarnAppModel::activeDeviceIdChanged);
}

void TarnAppModel::setUsdcDeposit(std::optional<UsdcAddressResponse> value)
{
    publish(m_usdcDeposit, std::move(value), &TarnAppModel::usdcDepositChanged);
}

void TarnAppModel::setIsLoadingDeposit(bool value)
{
    publish(m_isLoadingDeposit, value, &TarnAppModel::isLoadingDepositChanged);
}

void TarnAppModel::setShowDepositSheet(bool value)
{
    publish(m_showDepositSheet, value, &TarnAppModel::showDepositSheetChanged);
}

void TarnAppModel::setErrorMessage(std::optional<QString> value)
{
    // The same banner set again keeps what it is about.
    if (value != m_errorMessage)
        d->tunnelBanner = TunnelBanner::None;
    // The comparison above has to come before this line, which moves the value away.
    publish(m_errorMessage, std::move(value), &TarnAppModel::errorMessageChanged);
}

void TarnAppModel::setTunnelBanner(TunnelBanner about, const QString &text)
{
    // The text goes first: a changed text resets tunnelBanner to None, so setting the subject
    // before it would lose it.
    setErrorMessage(text);
    d->tunnelBanner = about;
}

void TarnAppModel::setToastMessage(std::optional<QString> value)
{
    publish(m_toastMessage, std::move(value), &TarnAppModel::toastMessageChanged);
}

void TarnAppModel::setIsReconnecting(bool value)
{
    publish(m_isReconnecting, value, &TarnAppModel::isReconnectingChanged);
}

// The panel's actions ----------------------------------------------------------

void TarnAppModel::startRefreshOverview()
{
    // The returned task is dropped on purpose. A QCoro task starts running when called and carries
    // on without its handle, so the caller is not held up. The other start actions work the same
    // way.
    refreshOverview();
}

void TarnAppModel::startSignIn(const QString &token)
{
    signIn(token);
}

void TarnAppModel::startCreateAnonymousAccount()
{
    createAnonymousAccount();
}

void TarnAppModel::startSignOut()
{
    signOut();
}

void TarnAppModel::startToggleConnection()
{
    toggleConnection();
}

void TarnAppModel::startSetKillSwitch(bool enabled)
{
    setKillSwitch(enabled);
}

void TarnAppModel::startReapplyKillSwitch()
{
    reapplyKillSwitch();
}

void TarnAppModel::startSelectRegion(const QString &id)
{
    selectRegion(id);
}

void TarnAppModel::startCheckTunnelNow()
{
    checkTunnelNow();
}

// The drawer knows a device by its id; the listed record is the one revoked.
void TarnAppModel::startRevokeDevice(const QString &deviceId)
{
    // An id that is not listed still goes to revokeDevice, in a record where only the id is filled
    // in.
    VpnDevice device;
    device.id = deviceId;
    // as_const keeps the loop from detaching the shared list, which would copy it.
    for (const VpnDevice &listed : std::as_const(m_devices)) {
        if (listed.id == deviceId) {
            device = listed;
            break;
        }
    }
    // Passed by value, so the coroutine has its own copy even if m_devices is replaced while it
    // waits.
    revokeDevice(device);
}

void TarnAppModel::startToggleDepositSheet()
{
    toggleDepositSheet();
}

void TarnAppModel::startLoadDepositAddress()
{
    loadDepositAddress();
}

void TarnAppModel::dismissError()
{
    // Going through the setter also clears what a tunnel banner was about, so closing it leaves no
    // stale subject behind.
    setErrorMessage(std::nullopt);
}

void TarnAppModel::dismissToast()
{
    setToastMessage(std::nullopt);
}

void TarnAppModel::dismissNewlyGeneratedToken()
{
    setNewlyGeneratedToken(std::nullopt);
}
