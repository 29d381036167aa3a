#pragma once

#include "BuildConfig.h"
#include "HelperProtocol.h"
#include "NetworkInterface.h"
#include "ProcessOutcome.h"
#include "ReplyWatch.h"
#include "TunnelState.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

// Owns the WireGuard tunnel's state for the whole process: finds the tools,
// runs wg-quick up/down with administrator rights (through the root helper), keeps the kill-switch
// choice, and watches the live interface every few seconds. What it says of
// the tunnel and the block comes from the helper's report of the machine, never
// from what it asked for.
class WireGuardController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(TunnelState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString wgQuickPath READ wgQuickPathText NOTIFY wgQuickPathChanged)
    Q_PROPERTY(bool hasWgQuick READ hasWgQuick NOTIFY wgQuickPathChanged)
    Q_PROPERTY(QString wgPath READ wgPathText NOTIFY wgPathChanged)
    Q_PROPERTY(QString activeInterface READ activeInterfaceText NOTIFY activeInterfaceChanged)
    Q_PROPERTY(QString lastStatusNote READ lastStatusNoteText NOTIFY lastStatusNoteChanged)
    Q_PROPERTY(bool killSwitchEnabled READ killSwitchEnabled WRITE setKillSwitchEnabled NOTIFY killSwitchEnabledChanged)
    // The block as the helper last found it: loaded as it loaded it, or asked
    // for and gone (flushed or changed by someone else).
    Q_PROPERTY(bool killSwitchBlocking READ killSwitchBlocking NOTIFY killSwitchBlockChanged)
    Q_PROPERTY(bool killSwitchRulesMissing READ killSwitchRulesMissing NOTIFY killSwitchBlockChanged)

public:
    using RegionIdReader = std::function<QCoro::Task<std::optional<QString>>()>;
    using InterfaceProbe = std::function<bool(const QString &name)>;
    using CounterReader = std::function<std::optional<TrafficCounters>(const QString &name)>;

    // Where a tool of that name may be installed, in the order it is looked for.
    static QStringList toolCandidates(const QString &name);

    // Every way in and out of the process, so that a test (or a packager)
    // can point them elsewhere. Defaults are the real system.
    struct Environment {
        QStringList wgQuickCandidates = toolCandidates(QStringLiteral("wg-quick"));
        QStringList wgCandidates = toolCandidates(QStringLiteral("wg"));
        QString privilegedLauncher = QStringLiteral("/usr/bin/pkexec");
        // The root helper that runs wg-quick on a checked copy of the configuration.
        QString helperPath = QString::fromLatin1(tarn::build::installedHelperPath);
        // Whether the process already runs as root (geteuid() == 0 by default).
        std::function<bool()> runningAsRoot;
        // How long each helper run may take; empty means CommandRunner::helperTimeLimit.
        std::function<std::chrono::milliseconds(const QString &verb, bool throughLauncher)> helperTimeLimit;
        // The interface the helper brings up.
        QString interfaceName = QString::fromLatin1(tarn::helper::tunnelInterface);
        // Whether that interface exists now; empty means NetworkInterface::exists.
        // Cheap, so the live check asks the helper only when its answer changes.
        InterfaceProbe interfacePresent;
        std::chrono::milliseconds pollInterval = std::chrono::seconds(8);
        // The interface's byte counters; empty means NetworkInterface::counters.
        CounterReader readCounters;
        // How long the tunnel may send without a reply before it counts as dead.
        std::chrono::milliseconds replyThreshold = ReplyWatch::usualThreshold;
        // The keychain's "wg_region_id", read when no region is expected.
        RegionIdReader storedRegionId;
        // Where "tarn.killSwitchEnabled" lives; null means the user's QSettings.
        std::shared_ptr<QSettings> settings;
        // Read from /etc/os-release by default; used for the install command.
        QString osReleasePath = QStringLiteral("/etc/os-release");
    };

    explicit WireGuardController(Environment environment, QObject *parent = nullptr);
    ~WireGuardController() override;

    TunnelState state() const { return m_state; }
    std::optional<QString> wgQuickPath() const { return m_wgQuickPath; }
    std::optional<QString> wgPath() const { return m_wgPath; }
    std::optional<QString> activeInterface() const { return m_activeInterface; }
    std::optional<QString> lastStatusNote() const { return m_lastStatusNote; }
    bool killSwitchEnabled() const { return m_killSwitchEnabled; }
    // The preference for the next connect; applyKillSwitch also acts on the machine.
    void setKillSwitchEnabled(bool enabled);
    bool killSwitchBlocking() const { return m_block == Block::held; }
    bool killSwitchRulesMissing() const { return m_block == Block::missing; }
    // The helper reports the lockdown marker: the block is meant to hold
    // with or without a tunnel, from boot.
    bool lockdownOn() const { return m_lockdown; }
    // Locked down, no tunnel, and the block shown held right now.
    bool lockdownBlocking() const;
    // The service's addresses the block lets through now, as the helper last
    // reported them (lockdown's with no tunnel, or a live opening's): where
    // the app reaches the service from behind the block.
    QStringList serviceAddresses() const { return m_serviceAddresses; }

    bool hasWgQuick() const { return m_wgQuickPath.has_value(); }
    // Whether the root helper is installed where it is looked for.
    bool hasHelper() const;
    QString wgQuickPathText() const { return m_wgQuickPath.value_or(QString()); }
    QString wgPathText() const { return m_wgPath.value_or(QString()); }
    QString activeInterfaceText() const { return m_activeInterface.value_or(QString()); }
    QString lastStatusNoteText() const { return m_lastStatusNote.value_or(QString()); }

    // The distribution's command that installs wireguard-tools.
    QString installCommand() const;

    void refreshBinaryPaths();
    // Starts the tunnel with the wg-quick configuration's bytes as device
    // registration produced them; the helper gets exactly these on its input.
    // Nothing runs for an empty configuration.
    QCoro::Task<> up(QString regionId, std::optional<QString> endpoint, QByteArray configuration);
    QCoro::Task<> down();
    // Takes our tunnel down and keeps the block as it is, so that a
    // reconnect behind the kill switch never opens the way out.
    QCoro::Task<> holdForReconnect();
    // Removes the kill switch's block with one privileged call; the state is
    // disconnected afterwards, or error with the reason.
    QCoro::Task<> release();
    // Stores the preference and, while a tunnel is up or a block is asked
    // for, loads the block at once (on) or lifts it (off).
    // Each answers the reason when the machine did not end up as asked.
    QCoro::Task<std::optional<QString>> applyKillSwitch(bool enabled);
    // Loads the block again after someone removed it.
    QCoro::Task<std::optional<QString>> reapplyKillSwitch();
    // A narrow opening in a held block for the service the helper knows
    // itself (this user's TCP to its port, for a minute at most) and its closing.
    QCoro::Task<std::optional<QString>> openServiceThroughBlock();
    QCoro::Task<> closeServiceThroughBlock();
    // Lockdown on, letting this user reach the service the helper knows
    // itself while no tunnel is up, or off (asks for an administrator).
    // Answers the reason when the machine did not end up as asked.
    QCoro::Task<std::optional<QString>> applyLockdown(bool on);
    static QString lockdownMessage();

    static QString killSwitchDropMessage();
    static QString killSwitchMissingMessage();
    // The start of the state's message when an armed connect failed behind the block.
    static QString blockingMessage();
    // The tunnel is gone and the kill switch's block holds: nothing but the
    // tunnel could carry traffic, and the service is out of reach.
    bool isKillSwitchDrop() const;

    QCoro::Task<std::optional<QString>> detectActiveInterface();
    // Looks at the interface; asks the helper what the machine holds when
    // the interface came or went since the last look, or when forced.
    QCoro::Task<> refreshLiveStatus(bool askHelper = false);
    // Done once the first look at the machine has ended: until then the
    // block and lockdown are not known, and neither is the way to the service.
    QCoro::Task<> untilFirstLook();
    // The helper's report of the machine now (it reads and changes nothing),
    // or nothing when the helper did not answer.
    QCoro::Task<std::optional<tarn::helper::StatusReport>> readHelperStatus();
    void startPolling();

    // How long since the tunnel last received a byte; absent while no tunnel is watched.
    std::optional<std::chrono::milliseconds> sinceLastReceipt() const;
    // Bytes the tunnel has received so far, read now.
    std::optional<quint64> bytesReceived() const;
    // A probe sent through the tunnel got nothing back: the tunnel counts as
    // without reply at once instead of after the full wait.
    void noteProbeUnanswered();

Q_SIGNALS:
    void stateChanged();
    void wgQuickPathChanged();
    void wgPathChanged();
    void activeInterfaceChanged();
    void lastStatusNoteChanged();
    void killSwitchEnabledChanged();
    void killSwitchBlockChanged();
    void lockdownChanged();
    // A live look has finished, whatever it found.
    void liveStatusChecked();

private:
    using Block = tarn::helper::StatusReport::Block;

    bool reportMissingHelper();
    // Runs the helper and takes in its report of the machine; the report
    // (absent when the helper printed none) comes back with the result.
    QCoro::Task<std::pair<ProcessOutcome, std::optional<tarn::helper::StatusReport>>> runHelper(QString verb,
                                                                                                QByteArray input);
    void takeReport(const tarn::helper::StatusReport &report);
    // The state the report shows when no tunnel of ours is up.
    TunnelState stateWithoutTunnel(const std::optional<QString> &failure) const;
    void setBlock(Block block);
    void setLockdown(bool on);
    void setServiceAddresses(const std::vector<std::string> &reported);
    void setState(TunnelState state);
    void setActiveInterface(std::optional<QString> name);
    void setLastStatusNote(std::optional<QString> note);
    QCoro::Task<> pollPass(quint64 generation);
    // Our tunnel has just been seen up: its replies are watched from here.
    void startWatchingReplies();
    // Whether WireGuard's record of the handshake should be read again now.
    bool handshakeWorthReading() const;
    // Reads the counters and publishes whether the server still answers.
    void watchReplies();
    void readCountersInto(ReplyWatch::Clock::time_point now);
    void publishSilence(ReplyWatch::Clock::time_point now);

    class Private;
    std::unique_ptr<Private> d;

    TunnelState m_state;
    std::optional<QString> m_wgQuickPath;
    std::optional<QString> m_wgPath;
    std::optional<QString> m_activeInterface;
    std::optional<QString> m_lastStatusNote;
    bool m_killSwitchEnabled = false;
    Block m_block = Block::off;
    bool m_lockdown = false;
    QStringList m_serviceAddresses;
    std::optional<bool> m_interfaceSeen;
    bool m_lookInFlight = false;
    bool m_firstLookDone = false;
    std::optional<QString> m_expectedRegionId;
    std::optional<QString> m_expectedEndpoint;
};
