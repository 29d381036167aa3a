#pragma once

#include "DesktopAlert.h"
#include "TunnelState.h"
#include "WireRecords.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LeakCheckModel;
class ExcludedApps;
class QSettings;
class TarnApiClient;
class WireGuardController;

// The one observable model of the app: account, regions, devices, balance,
// notices. Lives on the main thread. Its operations are coroutines that never
// throw; every outcome is published in the properties. QML starts them with
// the start*() actions; C++ callers and tests co_await them directly.
class TarnAppModel : public QObject
{
    Q_OBJECT
    // moc needs the complete controller type for the wireGuard property.
    Q_MOC_INCLUDE("WireGuardController.h")
    Q_PROPERTY(WireGuardController *wireGuard READ wireGuard CONSTANT)
    Q_MOC_INCLUDE("LeakCheckModel.h")
    Q_PROPERTY(LeakCheckModel *leakCheck READ leakCheck CONSTANT)
    Q_MOC_INCLUDE("ExcludedApps.h")
    Q_PROPERTY(ExcludedApps *excludedApps READ excludedApps CONSTANT)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY isSignedInChanged)
    Q_PROPERTY(bool keychainUnreadable READ keychainUnreadable NOTIFY keychainUnreadableChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isSubmittingAuth READ isSubmittingAuth NOTIFY isSubmittingAuthChanged)
    // Optional texts and records read as undefined in QML when absent.
    Q_PROPERTY(QVariant tokenHint READ tokenHintValue NOTIFY tokenHintChanged)
    Q_PROPERTY(QVariant newlyGeneratedToken READ newlyGeneratedTokenValue NOTIFY newlyGeneratedTokenChanged)
    Q_PROPERTY(double balanceUsd READ balanceUsd NOTIFY balanceUsdChanged)
    Q_PROPERTY(qint64 balanceMicroUsdc READ balanceMicroUsdc NOTIFY balanceMicroUsdcChanged)
    Q_PROPERTY(QVariant activePass READ activePassValue NOTIFY activePassChanged)
    Q_PROPERTY(QVariant apiPerk READ apiPerkValue NOTIFY apiPerkChanged)
    Q_PROPERTY(QVariantList regions READ regionsValue NOTIFY regionsChanged)
    Q_PROPERTY(QString selectedRegionId READ selectedRegionId NOTIFY selectedRegionIdChanged)
    Q_PROPERTY(VpnRegion selectedRegion READ selectedRegion NOTIFY selectedRegionChanged)
    Q_PROPERTY(QVariantList devices READ devicesValue NOTIFY devicesChanged)
    Q_PROPERTY(qint64 maxDevices READ maxDevices NOTIFY maxDevicesChanged)
    Q_PROPERTY(QVariant activeDeviceId READ activeDeviceIdValue NOTIFY activeDeviceIdChanged)
    Q_PROPERTY(QVariant usdcDeposit READ usdcDepositValue NOTIFY usdcDepositChanged)
    Q_PROPERTY(bool isLoadingDeposit READ isLoadingDeposit NOTIFY isLoadingDepositChanged)
    Q_PROPERTY(bool showDepositSheet READ showDepositSheet NOTIFY showDepositSheetChanged)
    Q_PROPERTY(QVariant errorMessage READ errorMessageValue NOTIFY errorMessageChanged)
    Q_PROPERTY(QVariant toastMessage READ toastMessageValue NOTIFY toastMessageChanged)
    // A tunnel that died is being brought back by the model itself.
    Q_PROPERTY(bool isReconnecting READ isReconnecting NOTIFY isReconnectingChanged)
    Q_PROPERTY(bool autoReconnect READ autoReconnect WRITE setAutoReconnect NOTIFY autoReconnectChanged)
    Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled NOTIFY
                   notificationsEnabledChanged)
    // Connect to the saved region when the app starts signed in.
    Q_PROPERTY(bool autoConnect READ autoConnect WRITE setAutoConnect NOTIFY autoConnectChanged)
    // The machine is locked down (as the helper reports it), and the line
    // that says so while the block holds with no tunnel (empty otherwise).
    Q_PROPERTY(bool lockdown READ lockdown NOTIFY lockdownChanged)
    Q_PROPERTY(QString lockdownLine READ lockdownLine NOTIFY lockdownChanged)
    // "Allow local network": the kill switch and lockdown let the private
    // ranges through on the physical interfaces (stored, off by default).
    Q_PROPERTY(bool allowLocalNetwork READ allowLocalNetwork NOTIFY allowLocalNetworkChanged)
    // The gateway's base URLs, always from the built-in origin.
    Q_PROPERTY(QString openAiCodeLine READ openAiCodeLine CONSTANT)
    Q_PROPERTY(QString anthropicCodeLine READ anthropicCodeLine CONSTANT)
    Q_PROPERTY(QString shellExports READ shellExports CONSTANT)

public:
    // How much of start-up runs by itself: all of it for the app; a one-shot
    // command that acts only on what is stored asks the service nothing.
    enum class StartUp { Complete, StoredValuesOnly };

    // What the production constructor makes itself; tests and tools hand in
    // their own (a client on the simulator, a controller with fake tools, a
    // settings file of their own, a faster notice clock).
    struct Dependencies {
        std::unique_ptr<TarnApiClient> api;
        std::unique_ptr<WireGuardController> wireGuard;
        std::shared_ptr<QSettings> settings;
        std::chrono::milliseconds noticeDuration = std::chrono::seconds(3);
        // How a notice's countdown waits; empty means a main-thread timer on
        // the monotonic clock. A test hands in a clock it advances itself.
        std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;
        // Hands a web page to the desktop; empty where there is no desktop.
        std::function<void(const QUrl &)> openUrl;
        StartUp startUp = StartUp::Complete;
        // The waits between attempts to bring a dead tunnel back; the last repeats.
        std::vector<std::chrono::milliseconds> reconnectDelays { std::chrono::seconds(5), std::chrono::seconds(15),
                                                                 std::chrono::minutes(1), std::chrono::minutes(5) };
        // How long a probe through the tunnel waits for any byte back.
        std::chrono::milliseconds probeWait = std::chrono::seconds(6);
        // The tray app connects at start when the user asked for it; other
        // front ends never do.
        bool connectsAtStart = false;
    };

    explicit TarnAppModel(QObject *parent = nullptr);
    explicit TarnAppModel(Dependencies dependencies, QObject *parent = nullptr);
    ~TarnAppModel() override;

    TarnApiClient *api() const;
    WireGuardController *wireGuard() const;
    LeakCheckModel *leakCheck() const;
    // Made on first use: only the panel reads the installed applications.
    ExcludedApps *excludedApps() const;

    bool isSignedIn() const { return m_isSignedIn; }
    // The keychain did not answer whether a session is stored (locked,
    // refused, absent): signed in or not is unknown until a Refresh reads it.
    bool keychainUnreadable() const { return m_keychainUnreadable; }
    bool isLoading() const { return m_isLoading; }
    bool isSubmittingAuth() const { return m_isSubmittingAuth; }
    std::optional<QString> tokenHint() const { return m_tokenHint; }
    std::optional<QString> newlyGeneratedToken() const { return m_newlyGeneratedToken; }
    double balanceUsd() const { return m_balanceUsd; }
    qint64 balanceMicroUsdc() const { return m_balanceMicroUsdc; }
    std::optional<VpnPassInfo> activePass() const { return m_activePass; }
    std::optional<ApiPerkStatus> apiPerk() const { return m_apiPerk; }
    QList<VpnRegion> regions() const { return m_regions; }
    QString selectedRegionId() const { return m_selectedRegionId; }
    VpnRegion selectedRegion() const;
    QList<VpnDevice> devices() const { return m_devices; }
    qint64 maxDevices() const { return m_maxDevices; }
    std::optional<QString> activeDeviceId() const { return m_activeDeviceId; }
    std::optional<UsdcAddressResponse> usdcDeposit() const { return m_usdcDeposit; }
    bool isLoadingDeposit() const { return m_isLoadingDeposit; }
    bool showDepositSheet() const { return m_showDepositSheet; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    std::optional<QString> toastMessage() const { return m_toastMessage; }
    bool isReconnecting() const { return m_isReconnecting; }
    bool autoReconnect() const;
    // Stored at once; off also stops a reconnect under way.
    void setAutoReconnect(bool enabled);
    // Whether alerts reach the desktop while the panel is closed.
    bool notificationsEnabled() const;
    void setNotificationsEnabled(bool enabled);
    bool autoConnect() const;
    void setAutoConnect(bool enabled);
    bool lockdown() const;
    QString lockdownLine() const;
    bool allowLocalNetwork() const;

    static QList<VpnRegion> builtInRegions();
    Q_INVOKABLE static QString format16DigitToken(const QString &text);
    // How many characters of text count as digits of an account number.
    static int accountNumberDigitCount(const QString &text);

    QString openAiCodeLine() const;
    QString anthropicCodeLine() const;
    QString shellExports() const;

    // The operations. None throws; each publishes its outcome.
    QCoro::Task<> bootstrap();
    QCoro::Task<> refreshOverview();
    QCoro::Task<> signIn(QString token);
    QCoro::Task<> createAnonymousAccount();
    QCoro::Task<> signOut();
    QCoro::Task<> toggleConnection();
    // From the kill switch's dropped state, the block goes (one privileged
    // call); false, with the reason in the banner, when it is still there.
    // True at once in any other state.
    QCoro::Task<bool> releaseKillSwitchDrop();
    // The switch: stored for the next connect, and while a tunnel is up (or
    // a block is held) the block is loaded or lifted at once.
    QCoro::Task<> setKillSwitch(bool enabled);
    // Loads the block again after its rules were removed behind the app's back.
    QCoro::Task<> reapplyKillSwitch();
    // Lockdown on (with the service's addresses as they resolve now) or off
    // (which asks for an administrator); a failure goes to the banner.
    QCoro::Task<> setLockdown(bool on);
    // Stored for every later block; a block held now (or lockdown) is
    // loaded again with it at once, never lifted between. A failure goes to
    // the banner.
    QCoro::Task<> setAllowLocalNetwork(bool allowed);
    QCoro::Task<> selectRegion(QString id);
    // Sends a request through the tunnel and looks for any byte back: after
    // a resume or a new network, a dead tunnel is known in seconds.
    QCoro::Task<> checkTunnelNow();
    // The user acted: a reconnect under way stops after its current step.
    void stopHealing();
    QCoro::Task<> revokeDevice(VpnDevice device);
    QCoro::Task<> toggleDepositSheet();
    QCoro::Task<> loadDepositAddress();
    Q_INVOKABLE void showToast(const QString &text);
    Q_INVOKABLE void openWebKeys();

    // Resolves once the start-up sequence has run (at once if it already has).
    QCoro::Task<> untilBootstrapped();
    bool isBootstrapped() const { return m_bootstrapped; }

    // The panel's actions: each starts the operation and returns at once.
    Q_INVOKABLE void startRefreshOverview();
    Q_INVOKABLE void startSignIn(const QString &token);
    Q_INVOKABLE void startCreateAnonymousAccount();
    Q_INVOKABLE void startSignOut();
    Q_INVOKABLE void startToggleConnection();
    Q_INVOKABLE void startSetKillSwitch(bool enabled);
    Q_INVOKABLE void startReapplyKillSwitch();
    Q_INVOKABLE void startSetLockdown(bool on);
    Q_INVOKABLE void startSetAllowLocalNetwork(bool allowed);
    Q_INVOKABLE void startSelectRegion(const QString &id);
    Q_INVOKABLE void startCheckTunnelNow();
    Q_INVOKABLE void startRevokeDevice(const QString &deviceId);
    Q_INVOKABLE void startToggleDepositSheet();
    Q_INVOKABLE void startLoadDepositAddress();
    // The panel's own writes: closing a banner, confirming the number is saved.
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void dismissToast();
    Q_INVOKABLE void dismissNewlyGeneratedToken();

Q_SIGNALS:
    // Fires for every change of the model or of its tunnel controller, so an
    // observer of the model alone (tray icon, panel) sees tunnel changes too.
    void changed();
    void bootstrapFinished();
    // Worth telling the user even when the panel is closed.
    void alertRaised(const DesktopAlert &alert);

    void isSignedInChanged();
    void keychainUnreadableChanged();
    void isLoadingChanged();
    void isSubmittingAuthChanged();
    void tokenHintChanged();
    void newlyGeneratedTokenChanged();
    void balanceUsdChanged();
    void balanceMicroUsdcChanged();
    void activePassChanged();
    void apiPerkChanged();
    void regionsChanged();
    void selectedRegionIdChanged();
    void selectedRegionChanged();
    void devicesChanged();
    void maxDevicesChanged();
    void activeDeviceIdChanged();
    void usdcDepositChanged();
    void isLoadingDepositChanged();
    void showDepositSheetChanged();
    void errorMessageChanged();
    void toastMessageChanged();
    void isReconnectingChanged();
    void autoReconnectChanged();
    void notificationsEnabledChanged();
    void autoConnectChanged();
    void lockdownChanged();
    void allowLocalNetworkChanged();

private:
    QVariant tokenHintValue() const;
    QVariant newlyGeneratedTokenValue() const;
    QVariant activePassValue() const;
    QVariant apiPerkValue() const;
    QVariantList regionsValue() const;
    QVariantList devicesValue() const;
    QVariant activeDeviceIdValue() const;
    QVariant usdcDepositValue() const;
    QVariant errorMessageValue() const;
    QVariant toastMessageValue() const;

    // One call is one published change: compare, store, notify.
    void setIsSignedIn(bool value);
    void setKeychainUnreadable(bool value);
    void setIsLoading(bool value);
    void setIsSubmittingAuth(bool value);
    void setTokenHint(std::optional<QString> value);
    void setNewlyGeneratedToken(std::optional<QString> value);
    void setBalanceUsd(double value);
    void setBalanceMicroUsdc(qint64 value);
    void setActivePass(std::optional<VpnPassInfo> value);
    void setApiPerk(std::optional<ApiPerkStatus> value);
    void setRegions(QList<VpnRegion> value);
    void setSelectedRegionId(QString value);
    void setDevices(QList<VpnDevice> value);
    void setMaxDevices(qint64 value);
    void setActiveDeviceId(std::optional<QString> value);
    void setUsdcDeposit(std::optional<UsdcAddressResponse> value);
    void setIsLoadingDeposit(bool value);
    void setShowDepositSheet(bool value);
    void setErrorMessage(std::optional<QString> value);
    // The banner, put up for the tunnel's sake: what it is about stays
    // known as a value, so it comes down by that and never by its words.
    enum class TunnelBanner { None, KillSwitchDrop, KillSwitchRulesMissing, ServerSilent };
    void setTunnelBanner(TunnelBanner about, const QString &text);
    void setToastMessage(std::optional<QString> value);
    void setIsReconnecting(bool value);
    template<typename T> void publish(T &field, T value, void (TarnAppModel::*notify)());

    void forwardControllerChanges();
    // refreshOverview; after a connect the tunnel's error must outlive the refresh.
    QCoro::Task<> loadOverview(bool clearsBanner);
    // What the keychain holds of the account; a failure is shown and leaves
    // keychainUnreadable set.
    QCoro::Task<> readStoredAccount();
    void announceTunnelOutcome(const QString &notice);
    // Registers a fresh device and brings its tunnel up (replacing ours if one
    // is up). Answers the service's reason when it refused for good.
    // A heal does not wait for what follows the tunnel (settleAfterConnect):
    // its tunnel is what it is for, and the service may be slow to answer.
    QCoro::Task<std::optional<QString>> connectTunnel(bool waitsToSettle = true);
    QCoro::Task<> settleAfterConnect(std::optional<QString> replacedDeviceId);
    // Healing: a tunnel the user wants that died is brought back, with the
    // block held throughout when the kill switch is armed.
    void watchTunnelHealth();
    void considerHealing();
    QCoro::Task<> healTunnel(QString why);
    QCoro::Task<std::optional<QString>> reconnectOnce();
    void alertPassEnding();
    void watchLockdown();
    void watchLanSharing();
    // Hands the helper the service's addresses as they resolve now.
    QCoro::Task<std::optional<QString>> refreshLockdownService();
    // Once, at the end of start-up, when the user asked for it.
    QCoro::Task<> connectAtStart();
    // The service refused the session: the stored one goes and the user is
    // signed out under the expiry banner. hideFlowFields clears what the
    // refusing flow showed, between the two. False when the model went away.
    QCoro::Task<bool> signOutExpiredSession(std::function<void()> hideFlowFields);
    QCoro::Task<> clearToastAfterCountdown(quint64 noticeGeneration);

    class Private;
    std::unique_ptr<Private> d;

    bool m_isSignedIn = false;
    bool m_keychainUnreadable = false;
    bool m_isLoading = false;
    bool m_isSubmittingAuth = false;
    std::optional<QString> m_tokenHint;
    std::optional<QString> m_newlyGeneratedToken;
    double m_balanceUsd = 0;
    qint64 m_balanceMicroUsdc = 0;
    std::optional<VpnPassInfo> m_activePass;
    std::optional<ApiPerkStatus> m_apiPerk;
    QList<VpnRegion> m_regions;
    QString m_selectedRegionId;
    QList<VpnDevice> m_devices;
    qint64 m_maxDevices = 5;
    std::optional<QString> m_activeDeviceId;
    std::optional<UsdcAddressResponse> m_usdcDeposit;
    bool m_isLoadingDeposit = false;
    bool m_showDepositSheet = false;
    bool m_isReconnecting = false;
    std::optional<QString> m_errorMessage;
    std::optional<QString> m_toastMessage;
    bool m_bootstrapped = false;
};
