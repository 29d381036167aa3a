#pragma once

#include "BuildConfig.h"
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
// choice, and watches the live interface every few seconds.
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

public:
    using RegionIdReader = std::function<QCoro::Task<std::optional<QString>>()>;
    using InterfaceProbe = std::function<bool(const QString &name)>;

    // Every way in and out of the process, so that a test (or a packager)
    // can point them elsewhere. Defaults are the real system.
    struct Environment {
        QStringList wgQuickCandidates
            = { QStringLiteral("/opt/homebrew/bin/wg-quick"), QStringLiteral("/usr/local/bin/wg-quick"),
                QStringLiteral("/usr/bin/wg-quick") };
        QStringList wgCandidates = { QStringLiteral("/opt/homebrew/bin/wg"), QStringLiteral("/usr/local/bin/wg"),
                                     QStringLiteral("/usr/bin/wg") };
        QString privilegedLauncher = QStringLiteral("/usr/bin/pkexec");
        // The root helper that runs wg-quick on a checked copy of the configuration.
        QString helperPath = QString::fromLatin1(tarn::build::installedHelperPath);
        // Whether the process already runs as root (geteuid() == 0 by default).
        std::function<bool()> runningAsRoot;
        // Absolute path of the configuration file that device registration
        // writes, from whoever builds the controller; up finds none when empty.
        QString configPath;
        // The interface that carries the tunnel; wg-quick names it after the file.
        QString interfaceName = QStringLiteral("wg0");
        // Whether that interface exists now; empty means NetworkInterface::exists.
        InterfaceProbe interfacePresent;
        // The file the root helper keeps while the kill switch's block holds;
        // empty means the helper's own.
        QString killSwitchMarkerPath;
        std::chrono::milliseconds pollInterval = std::chrono::seconds(8);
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
    void setKillSwitchEnabled(bool enabled);

    bool hasWgQuick() const { return m_wgQuickPath.has_value(); }
    QString wgQuickPathText() const { return m_wgQuickPath.value_or(QString()); }
    QString wgPathText() const { return m_wgPath.value_or(QString()); }
    QString activeInterfaceText() const { return m_activeInterface.value_or(QString()); }
    QString lastStatusNoteText() const { return m_lastStatusNote.value_or(QString()); }

    // The distribution's command that installs wireguard-tools.
    QString installCommand() const;
    // Absolute path of the configuration file handed to wg-quick.
    QString configPath() const;

    void refreshBinaryPaths();
    QCoro::Task<> up(QString regionId, std::optional<QString> endpoint);
    QCoro::Task<> down();
    // Removes the kill switch's block with one privileged call; the state is
    // disconnected afterwards, or error with the reason.
    QCoro::Task<> release();

    static QString killSwitchDropMessage();
    // The tunnel is gone and the kill switch's block holds: nothing but the
    // tunnel could carry traffic, and the service is out of reach.
    bool isKillSwitchDrop() const;

    QCoro::Task<std::optional<QString>> detectActiveInterface();
    QCoro::Task<> refreshLiveStatus();
    void startPolling();

Q_SIGNALS:
    void stateChanged();
    void wgQuickPathChanged();
    void wgPathChanged();
    void activeInterfaceChanged();
    void lastStatusNoteChanged();
    void killSwitchEnabledChanged();

private:
    bool reportMissingHelper();
    void setState(TunnelState state);
    void setActiveInterface(std::optional<QString> name);
    void setLastStatusNote(std::optional<QString> note);
    QCoro::Task<> pollPass(quint64 generation);

    class Private;
    std::unique_ptr<Private> d;

    TunnelState m_state;
    std::optional<QString> m_wgQuickPath;
    std::optional<QString> m_wgPath;
    std::optional<QString> m_activeInterface;
    std::optional<QString> m_lastStatusNote;
    bool m_killSwitchEnabled = false;
    std::optional<QString> m_expectedRegionId;
    std::optional<QString> m_expectedEndpoint;
};
