#include "WireGuardController.h"

#include "CommandRunner.h"
#include "InstallCommand.h"
#include "KillSwitch.h"
#include "NetworkInterface.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <unistd.h>

namespace {

const QString killSwitchKey = QStringLiteral("tarn.killSwitchEnabled");
const QString fallbackRegionId = QStringLiteral("sg");

bool isExecutableFile(const QString &path)
{
    return QFileInfo(path).isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

std::optional<QString> firstExecutable(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

// The tool's complaint: standard error, or standard output when that is empty.
QString failureText(const ShellRunResult &result)
{
    return CommandRunner::cleanErrorOutput(result.stderrText.isEmpty() ? result.stdoutText : result.stderrText);
}

QString helperMissingMessage(const QString &path)
{
    return QStringLiteral("The TARN privileged helper is not installed (looked for %1).").arg(path);
}

// The user's own file, read by the user; root only ever sees these bytes.
std::optional<QByteArray> readConfiguration(const QString &path)
{
    // The helper takes at most 8 KiB; a little over that is enough to be refused whole.
    constexpr qint64 readLimit = qint64(64) * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(readLimit);
}

QString exitMessage(const QString &verb, int exitCode)
{
    return QStringLiteral("wg-quick %1 failed (exit %2).").arg(verb).arg(exitCode);
}

template<typename T> bool assign(T &field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

} // namespace

class WireGuardController::Private
{
public:
    explicit Private(Environment env)
        : environment(std::move(env))
    {
        if (!environment.runningAsRoot)
            environment.runningAsRoot = [] { return ::geteuid() == 0; };
        if (!environment.settings)
            environment.settings = std::make_shared<QSettings>();
        if (environment.killSwitchMarkerPath.isEmpty())
            environment.killSwitchMarkerPath = QString::fromLatin1(killswitch::heldMarkerPath);
        if (!environment.interfacePresent)
            environment.interfacePresent = NetworkInterface::exists;
        pollTimer.setSingleShot(true);
        pollTimer.setTimerType(Qt::PreciseTimer);
        pollTimer.setInterval(environment.pollInterval);
    }

    CommandRunner::Privilege privilege() const
    {
        return CommandRunner::Privilege { environment.runningAsRoot(), environment.privilegedLauncher,
                                          environment.helperPath };
    }

    Environment environment;
    QTimer pollTimer;
    // Bumped by every startPolling, so a pass of an earlier loop never re-arms the timer.
    quint64 pollGeneration = 0;
};

WireGuardController::WireGuardController(Environment environment, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(std::move(environment)))
{
    m_killSwitchEnabled = d->environment.settings->value(killSwitchKey, false).toBool();
    refreshBinaryPaths();
    // The first check runs at once; the polling rhythm starts after it on its own.
    QMetaObject::invokeMethod(
        this, [this] { refreshLiveStatus(); }, Qt::QueuedConnection);
    connect(&d->pollTimer, &QTimer::timeout, this, [this] { pollPass(d->pollGeneration); });
    startPolling();
}

WireGuardController::~WireGuardController() = default;

void WireGuardController::setKillSwitchEnabled(bool enabled)
{
    d->environment.settings->setValue(killSwitchKey, enabled);
    d->environment.settings->sync();
    if (assign(m_killSwitchEnabled, enabled))
        Q_EMIT killSwitchEnabledChanged();
}

QString WireGuardController::installCommand() const
{
    return InstallCommand::forOsReleaseFile(d->environment.osReleasePath);
}

QString WireGuardController::configPath() const
{
    return d->environment.configPath;
}

void WireGuardController::setState(TunnelState state)
{
    if (assign(m_state, std::move(state)))
        Q_EMIT stateChanged();
}

void WireGuardController::setActiveInterface(std::optional<QString> name)
{
    if (assign(m_activeInterface, std::move(name)))
        Q_EMIT activeInterfaceChanged();
}

void WireGuardController::setLastStatusNote(std::optional<QString> note)
{
    if (assign(m_lastStatusNote, std::move(note)))
        Q_EMIT lastStatusNoteChanged();
}

void WireGuardController::refreshBinaryPaths()
{
    if (assign(m_wgQuickPath, firstExecutable(d->environment.wgQuickCandidates)))
        Q_EMIT wgQuickPathChanged();
    if (assign(m_wgPath, firstExecutable(d->environment.wgCandidates)))
        Q_EMIT wgPathChanged();
}

QCoro::Task<> WireGuardController::up(QString regionId, std::optional<QString> endpoint)
{
    refreshBinaryPaths();
    if (!m_wgQuickPath) {
        setState(TunnelState::error(QStringLiteral("wireguard-tools missing. Run: ") + installCommand()));
        co_return;
    }
    const QString config = configPath();
    if (!QFileInfo::exists(config)) {
        setState(TunnelState::error(QStringLiteral("WireGuard config missing at ~/.config/tarn/wg0.conf.")));
        co_return;
    }
    if (reportMissingHelper())
        co_return;
    const std::optional<QByteArray> configuration = readConfiguration(config);
    if (!configuration) {
        setState(TunnelState::error(QStringLiteral("Unable to read ~/.config/tarn/wg0.conf.")));
        co_return;
    }

    setState(TunnelState::connecting());
    setLastStatusNote(std::nullopt);
    m_expectedRegionId = regionId;
    m_expectedEndpoint = endpoint;

    QPointer<WireGuardController> self(this);
    const ShellRunResult result
        = co_await CommandRunner::runHelper(QStringLiteral("up"), *configuration, d->privilege());
    if (!self)
        co_return;

    const QString errorText = result.exitCode == 0 ? QString() : failureText(result);
    const bool alreadyUp = result.exitCode != 0 && errorText.toLower().contains(QStringLiteral("already exists"));
    if (result.exitCode != 0 && !alreadyUp) {
        setState(
            TunnelState::error(errorText.isEmpty() ? exitMessage(QStringLiteral("up"), result.exitCode) : errorText));
        co_return;
    }

    const std::optional<QString> name = co_await detectActiveInterface();
    if (!self)
        co_return;
    setActiveInterface(name);
    setState(TunnelState::connected(regionId, endpoint));
    // A tunnel found already up is not ours to name.
    setLastStatusNote(name && !alreadyUp ? QStringLiteral("Interface ") + *name + QStringLiteral(" active")
                                         : QStringLiteral("Tunnel active"));
}

// Every privileged call needs the helper; without it the state says where it was looked for.
bool WireGuardController::reportMissingHelper()
{
    if (isExecutableFile(d->environment.helperPath))
        return false;
    setState(TunnelState::error(helperMissingMessage(d->environment.helperPath)));
    return true;
}

QCoro::Task<> WireGuardController::down()
{
    refreshBinaryPaths();
    const QString config = configPath();
    if (!m_wgQuickPath || !QFileInfo::exists(config)) {
        setState(TunnelState::disconnected());
        setActiveInterface(std::nullopt);
        co_return;
    }
    if (reportMissingHelper())
        co_return;

    setState(TunnelState::disconnecting());
    setLastStatusNote(std::nullopt);

    QPointer<WireGuardController> self(this);
    const ShellRunResult result
        = co_await CommandRunner::runHelper(QStringLiteral("down"), QByteArray(), d->privilege());
    if (!self)
        co_return;

    const QString errorText = result.exitCode == 0 ? QString() : failureText(result);
    const QString lowered = errorText.toLower();
    const bool nothingToTakeDown = result.exitCode != 0
        && (lowered.contains(QStringLiteral("is not a wireguard interface"))
            || lowered.contains(QStringLiteral("does not exist")));
    if (result.exitCode != 0 && !nothingToTakeDown) {
        setState(
            TunnelState::error(errorText.isEmpty() ? exitMessage(QStringLiteral("down"), result.exitCode) : errorText));
        co_return;
    }

    m_expectedRegionId.reset();
    m_expectedEndpoint.reset();
    setActiveInterface(std::nullopt);
    setState(TunnelState::disconnected());
    if (!nothingToTakeDown)
        setLastStatusNote(QStringLiteral("Tunnel closed"));
}

QCoro::Task<> WireGuardController::release()
{
    if (reportMissingHelper())
        co_return;

    // Taking the block down is a transition like down: the live check keeps out of it.
    setState(TunnelState::disconnecting());
    setLastStatusNote(std::nullopt);

    QPointer<WireGuardController> self(this);
    const ShellRunResult result
        = co_await CommandRunner::runHelper(QStringLiteral("release"), QByteArray(), d->privilege());
    if (!self)
        co_return;

    if (result.exitCode != 0) {
        const QString errorText = failureText(result);
        setState(TunnelState::error(errorText.isEmpty()
                                        ? QStringLiteral("Kill switch release failed (exit %1).").arg(result.exitCode)
                                        : errorText));
        co_return;
    }
    setActiveInterface(std::nullopt);
    setState(TunnelState::disconnected());
}

QString WireGuardController::killSwitchDropMessage()
{
    return QStringLiteral("Tunnel dropped while kill switch armed.");
}

bool WireGuardController::isKillSwitchDrop() const
{
    return m_state == TunnelState::error(killSwitchDropMessage());
}

QCoro::Task<std::optional<QString>> WireGuardController::detectActiveInterface()
{
    // Cheap enough for the main thread by default: one lookup, no child process.
    const QString name = d->environment.interfaceName;
    if (!name.isEmpty() && d->environment.interfacePresent(name))
        co_return name;
    co_return std::nullopt;
}

QCoro::Task<> WireGuardController::refreshLiveStatus()
{
    // A running up or down owns the state.
    if (m_state.isTransitioning())
        co_return;

    QPointer<WireGuardController> self(this);
    const std::optional<QString> name = co_await detectActiveInterface();
    if (!self)
        co_return;
    setActiveInterface(name);

    if (!name) {
        // The helper's block also shows a drop this process never saw happen
        // (a restart, tarnctl), and outranks a switch turned off meanwhile.
        const bool blockHeld = QFileInfo::exists(d->environment.killSwitchMarkerPath);
        if ((m_state.isConnected() && m_killSwitchEnabled) || blockHeld)
            setState(TunnelState::error(killSwitchDropMessage()));
        else if (m_state.isConnected())
            setState(TunnelState::disconnected());
        co_return;
    }

    QString regionId = m_expectedRegionId.value_or(QString());
    if (!m_expectedRegionId) {
        std::optional<QString> stored;
        if (const RegionIdReader reader = d->environment.storedRegionId) {
            stored = co_await reader();
            if (!self)
                co_return;
        }
        regionId = stored.value_or(fallbackRegionId);
        // An up or down that began while the keychain answered owns the state now.
        if (m_state.isTransitioning())
            co_return;
    }
    if (!m_state.isConnected())
        setState(TunnelState::connected(regionId, m_expectedEndpoint));
    setLastStatusNote(QStringLiteral("Interface ") + *name + QStringLiteral(" active"));
}

void WireGuardController::startPolling()
{
    ++d->pollGeneration;
    d->pollTimer.start();
}

QCoro::Task<> WireGuardController::pollPass(quint64 generation)
{
    QPointer<WireGuardController> self(this);
    co_await refreshLiveStatus();
    // The next interval starts when this check ends.
    if (self && generation == d->pollGeneration)
        d->pollTimer.start();
}
