#include "WireGuardController.h"

#include "CommandRunner.h"
#include "HandshakeSilence.h"
#include "HelperVerb.h"
#include "InstallCommand.h"
#include "NetworkInterface.h"
#include "TunnelLinkWatch.h"

#include <QCoroSignal>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QSettings>
#include <QTimer>

#include <unistd.h>
#include <utility>

namespace {

const QString killSwitchKey = QStringLiteral("tarn.killSwitchEnabled");
const QString fallbackRegionId = QStringLiteral("sg");

bool isExecutableFile(const QString &path)
{
    // Directories usually carry the execute bit as well, so isFile has to rule them out. access
    // answers for the real user of this process.
    return QFileInfo(path).isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

std::optional<QString> firstExecutable(const QStringList &candidates)
{
    // The first hit wins, so the order of the list is the order of preference.
    for (const QString &candidate : candidates) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

// The tools' usual complaints about a machine that cannot carry the tunnel,
// in the words a user can act on; anything else is shown as the tool said it.
QString inUsersWords(const QString &line)
{
    struct Known {
        const char *said;
        const char *meaning;
    };
    static constexpr Known known[] = {
        { "Operation not supported",
          "WireGuard is not available on this system: install wireguard-go, or use a kernel with WireGuard." },
        { "resolvconf: command not found", "The tunnel's DNS cannot be set: install openresolv or systemd-resolved." },
        { "Unable to access interface: Protocol not supported",
          "WireGuard is not available on this system: install wireguard-go, or use a kernel with WireGuard." },
        { "RTNETLINK answers: File exists", "An address or route the tunnel needs is already in use." },
    };
    // Matching is by case-sensitive substring, and the first entry that fits wins. "RTNETLINK
    // answers: Operation not supported" therefore gets the first entry's meaning, whatever stands
    // before the phrase.
    for (const Known &entry : known) {
        if (line.contains(QLatin1String(entry.said)))
            return QString::fromLatin1(entry.meaning);
    }
    return line;
}

// The helper's complaint: standard error only, since standard output is its report.
QString failureText(const ProcessOutcome &result)
{
    return inUsersWords(CommandRunner::cleanErrorOutput(result.stderrText));
}

QString helperMissingMessage(const QString &path)
{
    return QStringLiteral("The TARN privileged helper is not installed (looked for %1).").arg(path);
}

QString emptyConfigurationMessage()
{
    return QStringLiteral(
        "No WireGuard configuration to start the tunnel with: connect again to register this device.");
}

// Why a helper call did not do what it was asked, in one line for the user.
QString helperFailure(const ProcessOutcome &result, const QString &verb)
{
    QString said = failureText(result);
    if (!said.isEmpty())
        return said;
    if (result.exitCode != 0)
        return QStringLiteral("tarn-helper %1 failed (exit %2).").arg(verb).arg(result.exitCode);
    return QStringLiteral("tarn-helper %1 gave no report of the tunnel.").arg(verb);
}

// Another WireGuard tunnel is worth a word while ours is not up; it is never touched.
std::optional<QString> foreignNote(const tarn::helper::StatusReport &report)
{
    if (report.foreignInterfaces.empty())
        return std::nullopt;
    // Only the first foreign interface is named, even when the report lists several.
    return QStringLiteral("Another WireGuard tunnel (%1) is up.")
        .arg(QString::fromStdString(report.foreignInterfaces.front()));
}

// Stores the value only if it differs and answers whether it did, so the setters emit their signal
// once per real change. T is deduced from both arguments, so field and value must have exactly the
// same type.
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
        if (!environment.helperTimeLimit)
            environment.helperTimeLimit = CommandRunner::helperTimeLimit;
        if (!environment.settings)
            environment.settings = std::make_shared<QSettings>();
        if (!environment.interfacePresent)
            environment.interfacePresent = NetworkInterface::exists;
        if (!environment.readCounters)
            environment.readCounters = NetworkInterface::counters;
        pollTimer.setSingleShot(true);
        pollTimer.setTimerType(Qt::PreciseTimer);
        pollTimer.setInterval(environment.pollInterval);
    }

    CommandRunner::Privilege privilege() const
    {
        return CommandRunner::Privilege { environment.runningAsRoot(), environment.privilegedLauncher,
                                          environment.helperPath, environment.helperTimeLimit };
    }

    Environment environment;
    ReplyWatch replyWatch { environment.replyThreshold };
    // The kernel's word that the interface or its addresses changed.
    TunnelLinkWatch linkWatch { environment.interfaceName };
    // A change came while a look was under way that may have begun before it.
    bool lookAgain = false;
    // WireGuard's record of the server's answers from the helper's last
    // report, and when that report was read.
    std::optional<tarn::helper::StatusReport::Handshake> handshake;
    ReplyWatch::Clock::time_point handshakeReadAt;

    // The record as it would read now, if nothing changed since.
    std::optional<tarn::helper::StatusReport::Handshake> handshakeNow(ReplyWatch::Clock::time_point now) const
    {
        std::optional<tarn::helper::StatusReport::Handshake> current = handshake;
        if (current && current->secondsAgo)
            *current->secondsAgo
                += unsigned(std::chrono::duration_cast<std::chrono::seconds>(now - handshakeReadAt).count());
        return current;
    }

    HandshakeFacts handshakeFacts(const tarn::helper::StatusReport::Handshake &current,
                                  ReplyWatch::Clock::time_point now) const
    {
        using std::chrono::duration_cast;
        using std::chrono::seconds;
        HandshakeFacts facts { current, std::nullopt, duration_cast<seconds>(replyWatch.watchedFor(now)) };
        if (const std::optional<std::chrono::milliseconds> unanswered = replyWatch.unansweredFor(now))
            facts.unansweredFor = duration_cast<seconds>(*unanswered);
        return facts;
    }
    QTimer pollTimer;
    // Bumped by every startPolling, so a pass of an earlier loop never re-arms the timer.
    quint64 pollGeneration = 0;
};

QStringList WireGuardController::toolCandidates(const QString &name)
{
    // A locally built tool first; then the system's folders, as the root helper searches them.
    QStringList candidates { QStringLiteral("/usr/local/bin/") + name };
    // A string_view need not end in a null character, so its size is passed along with the
    // pointer.
    for (const std::string_view directory : tarn::helper::systemToolDirectories)
        candidates.append(QString::fromLatin1(directory.data(), static_cast<qsizetype>(directory.size())) + u'/'
                          + name);
    return candidates;
}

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
    // The tunnel coming or going is looked at as it happens, not at the next poll.
    connect(&d->linkWatch, &TunnelLinkWatch::tunnelChanged, this, [this] {
        if (!m_lookInFlight) {
            refreshLiveStatus();
            return;
        }
        if (std::exchange(d->lookAgain, true))
            return;
        connect(
            this, &WireGuardController::liveStatusChecked, this,
            [this] {
                d->lookAgain = false;
                refreshLiveStatus();
            },
            Qt::SingleShotConnection);
    });
    startPolling();
}

// Defined here because unique_ptr needs the complete Private type to delete it, and the header
// only declares it.
WireGuardController::~WireGuardController() = default;

void WireGuardController::setKillSwitchEnabled(bool enabled)
{
    // The choice is written and synced even when it equals the current one; only the signal
    // depends on a change.
    d->environment.settings->setValue(killSwitchKey, enabled);
    d->environment.settings->sync();
    if (assign(m_killSwitchEnabled, enabled))
        Q_EMIT killSwitchEnabledChanged();
}

QString WireGuardController::installCommand() const
{
    return InstallCommand::forOsReleaseFile(d->environment.osReleasePath);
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
    // up and down call this before they start, so a tool installed while the program runs is
    // noticed without a restart.
    if (assign(m_wgQuickPath, firstExecutable(d->environment.wgQuickCandidates)))
        Q_EMIT wgQuickPathChanged();
    if (assign(m_wgPath, firstExecutable(d->environment.wgCandidates)))
        Q_EMIT wgPathChanged();
}

QCoro::Task<std::pair<ProcessOutcome, std::optional<tarn::helper::StatusReport>>>
WireGuardController::runHelper(QString verb, QByteArray input)
{
    QPointer<WireGuardController> self(this);
    ProcessOutcome result = co_await CommandRunner::runHelper(verb, input, d->privilege());
    std::optional<tarn::helper::StatusReport> report;
    if (self && result.timedOut) {
        // What the verb did is not known: nothing is claimed from it. The
        // block is shown as the machine holds it now; the tunnel is left to
        // the next live look, which asks the helper again.
        if (verb != helperVerb(tarn::helper::verbStatus)) {
            const ProcessOutcome look
                = co_await CommandRunner::runHelper(helperVerb(tarn::helper::verbStatus), QByteArray(), d->privilege());
            const auto seen = tarn::helper::parseStatusReport(look.stdoutText.toStdString());
            if (self && seen) {
                setBlock(seen->block);
                setLockdown(seen->lockdown);
            }
        }
        if (self)
            m_interfaceSeen.reset();
        co_return std::make_pair(std::move(result), std::move(report));
    }
    if (self) {
        report = tarn::helper::parseStatusReport(result.stdoutText.toStdString());
        // A look that an up or down overtook is older than what they will report.
        const bool overtaken = verb == helperVerb(tarn::helper::verbStatus) && m_state.isTransitioning();
        if (report && !overtaken) {
            d->handshake = report->handshake;
            d->handshakeReadAt = ReplyWatch::Clock::now();
            setBlock(report->block);
            setLockdown(report->lockdown);
            setServiceAddresses(report->serviceAddresses);
            m_interfaceSeen = report->tunnelUp();
        }
    }
    co_return std::make_pair(std::move(result), std::move(report));
}

void WireGuardController::setBlock(Block block)
{
    if (assign(m_block, block))
        Q_EMIT killSwitchBlockChanged();
}

void WireGuardController::setLockdown(bool on)
{
    if (assign(m_lockdown, on))
        Q_EMIT lockdownChanged();
}

void WireGuardController::setServiceAddresses(const std::vector<std::string> &reported)
{
    QStringList addresses;
    for (const std::string &address : reported)
        addresses.append(QString::fromStdString(address));
    if (assign(m_serviceAddresses, addresses))
        Q_EMIT killSwitchBlockChanged();
}

bool WireGuardController::lockdownBlocking() const
{
    // Connecting and disconnecting count as no tunnel here, so this can be true in the middle of a
    // reconnect.
    return m_lockdown && m_block == Block::held && !m_state.isConnected();
}

TunnelState WireGuardController::stateWithoutTunnel(const std::optional<QString> &failure) const
{
    // Locked down, a block without a tunnel is how things should be.
    if (m_lockdown && m_block == Block::held)
        return failure ? TunnelState::error(*failure) : TunnelState::disconnected();
    switch (m_block) {
    case Block::held:
        // The blocking message must come first: refreshLiveStatus recognizes a failed start by
        // that prefix. Without a failure, a held block means that a tunnel went away.
        return TunnelState::error(failure ? blockingMessage() + u' ' + *failure : killSwitchDropMessage());
    case Block::missing:
        // The lost rules take precedence over the failure, whose text is not shown in this case.
        return TunnelState::error(killSwitchMissingMessage());
    case Block::off:
        break;
    }
    return failure ? TunnelState::error(*failure) : TunnelState::disconnected();
}

QCoro::Task<> WireGuardController::up(QString regionId, std::optional<QString> endpoint, QByteArray configuration)
{
    refreshBinaryPaths();
    if (!m_wgQuickPath) {
        setState(TunnelState::error(QStringLiteral("wireguard-tools missing. Run: ") + installCommand()));
        co_return;
    }
    if (configuration.isEmpty()) {
        setState(TunnelState::error(emptyConfigurationMessage()));
        co_return;
    }
    if (reportMissingHelper())
        co_return;

    setState(TunnelState::connecting());
    setLastStatusNote(std::nullopt);
    m_expectedRegionId = regionId;
    m_expectedEndpoint = endpoint;

    QPointer<WireGuardController> self(this);
    const auto [result, report] = co_await runHelper(helperVerb(tarn::helper::verbUp), configuration);
    if (!self)
        co_return;

    if (!report) {
        setState(TunnelState::error(helperFailure(result, helperVerb(tarn::helper::verbUp))));
        co_return;
    }
    if (!report->tunnelUp()) {
        setActiveInterface(std::nullopt);
        setState(stateWithoutTunnel(helperFailure(result, helperVerb(tarn::helper::verbUp))));
        co_return;
    }
    setActiveInterface(d->environment.interfaceName);
    startWatchingReplies();
    setState(TunnelState::connected(regionId, endpoint));
    setLastStatusNote(QStringLiteral("Interface ") + d->environment.interfaceName + QStringLiteral(" active"));
}

bool WireGuardController::hasHelper() const
{
    return isExecutableFile(d->environment.helperPath);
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
    if (reportMissingHelper())
        co_return;

    const bool wasConnected = m_state.isConnected();
    setState(TunnelState::disconnecting());
    setLastStatusNote(std::nullopt);

    QPointer<WireGuardController> self(this);
    const auto [result, report] = co_await runHelper(helperVerb(tarn::helper::verbDown), QByteArray());
    if (!self)
        co_return;

    if (!report || report->tunnelUp() || result.exitCode != 0) {
        if (report && report->tunnelUp())
            setState(TunnelState::error(helperFailure(result, helperVerb(tarn::helper::verbDown))));
        else
            setState(stateWithoutTunnel(helperFailure(result, helperVerb(tarn::helper::verbDown))));
        co_return;
    }

    m_expectedRegionId.reset();
    m_expectedEndpoint.reset();
    setActiveInterface(std::nullopt);
    setState(stateWithoutTunnel(std::nullopt));
    setLastStatusNote(wasConnected ? std::optional<QString>(QStringLiteral("Tunnel closed")) : foreignNote(*report));
}

QCoro::Task<> WireGuardController::holdForReconnect()
{
    if (reportMissingHelper())
        co_return;

    setState(TunnelState::disconnecting());
    setLastStatusNote(std::nullopt);

    QPointer<WireGuardController> self(this);
    const auto [result, report] = co_await runHelper(helperVerb(tarn::helper::verbHold), QByteArray());
    if (!self)
        co_return;
    if (report && report->tunnelUp()) {
        setState(TunnelState::error(helperFailure(result, helperVerb(tarn::helper::verbHold))));
        co_return;
    }
    setActiveInterface(std::nullopt);
    setState(stateWithoutTunnel(report && result.exitCode == 0
                                    ? std::nullopt
                                    : std::optional(helperFailure(result, helperVerb(tarn::helper::verbHold)))));
}

QCoro::Task<> WireGuardController::release()
{
    if (reportMissingHelper())
        co_return;

    // Taking the block down is a transition like down: the live check keeps out of it.
    const TunnelState before = m_state;
    setState(TunnelState::disconnecting());
    setLastStatusNote(std::nullopt);

    QPointer<WireGuardController> self(this);
    const auto [result, report] = co_await runHelper(helperVerb(tarn::helper::verbRelease), QByteArray());
    if (!self)
        co_return;

    if (!report || result.exitCode != 0) {
        setState(TunnelState::error(helperFailure(result, helperVerb(tarn::helper::verbRelease))));
        co_return;
    }
    if (report->tunnelUp()) {
        setState(before.isConnected()
                     ? before
                     : TunnelState::connected(m_expectedRegionId.value_or(fallbackRegionId), m_expectedEndpoint));
        co_return;
    }
    setActiveInterface(std::nullopt);
    setState(TunnelState::disconnected());
}

QCoro::Task<std::optional<QString>> WireGuardController::applyKillSwitch(bool enabled)
{
    setKillSwitchEnabled(enabled);
    // Off the machine's own state, the choice waits for the next connect.
    if (m_state.isTransitioning() || (!m_state.isConnected() && m_block == Block::off))
        co_return std::nullopt;
    if (!enabled && !m_state.isConnected()) {
        // Turning the switch off is how a user lifts a block with no tunnel.
        co_await release();
        co_return m_state.kind() == TunnelState::Kind::Error ? std::optional<QString>(m_state.message()) : std::nullopt;
    }
    if (reportMissingHelper())
        co_return m_state.message();
    QPointer<WireGuardController> self(this);
    const QString verb = enabled ? helperVerb(tarn::helper::verbArm) : helperVerb(tarn::helper::verbRelease);
    const auto [result, report] = co_await runHelper(verb, QByteArray());
    if (!self)
        co_return std::nullopt;
    if (report && result.exitCode == 0 && (m_block == Block::held) == enabled)
        co_return std::nullopt;
    if (report && !report->tunnelUp())
        setState(stateWithoutTunnel(std::nullopt));
    co_return helperFailure(result, verb);
}

QCoro::Task<std::optional<QString>> WireGuardController::reapplyKillSwitch()
{
    if (reportMissingHelper())
        co_return m_state.message();
    QPointer<WireGuardController> self(this);
    const auto [result, report] = co_await runHelper(helperVerb(tarn::helper::verbArm), QByteArray());
    if (!self)
        co_return std::nullopt;
    if (report && !report->tunnelUp() && !m_state.isTransitioning())
        setState(stateWithoutTunnel(std::nullopt));
    if (report && result.exitCode == 0 && m_block == Block::held)
        co_return std::nullopt;
    co_return helperFailure(result, helperVerb(tarn::helper::verbArm));
}

QCoro::Task<std::optional<QString>> WireGuardController::openServiceThroughBlock()
{
    if (reportMissingHelper())
        co_return m_state.message();
    const auto [result, report] = co_await runHelper(helperVerb(tarn::helper::verbOpenService), QByteArray());
    if (report && result.exitCode == 0)
        co_return std::nullopt;
    co_return helperFailure(result, helperVerb(tarn::helper::verbOpenService));
}

QCoro::Task<> WireGuardController::closeServiceThroughBlock()
{
    if (!isExecutableFile(d->environment.helperPath))
        co_return;
    // Closing is best effort by design: the opening also expires on its own.
    co_await runHelper(helperVerb(tarn::helper::verbCloseService), QByteArray());
}

QCoro::Task<std::optional<QString>> WireGuardController::applyLockdown(bool on)
{
    if (reportMissingHelper())
        co_return m_state.message();
    QPointer<WireGuardController> self(this);
    const QString verb = helperVerb(on ? tarn::helper::verbLockdownOn : tarn::helper::verbLockdownOff);
    const auto [result, report] = co_await runHelper(verb, QByteArray());
    if (!self)
        co_return std::nullopt;
    if (report && !report->tunnelUp() && !m_state.isTransitioning())
        setState(stateWithoutTunnel(std::nullopt));
    if (report && result.exitCode == 0 && report->lockdown == on && (!on || m_block == Block::held))
        co_return std::nullopt;
    // The helper said nothing, but the machine is not as asked: say what it is.
    if (report && result.exitCode == 0 && failureText(result).isEmpty())
        co_return report->lockdown ? (on ? killSwitchMissingMessage() : QStringLiteral("Lockdown is still on."))
                                   : QStringLiteral("Lockdown is off.");
    co_return helperFailure(result, verb);
}

QString WireGuardController::lockdownMessage()
{
    return QStringLiteral("Lockdown: traffic outside the tunnel is blocked.");
}

QString WireGuardController::killSwitchDropMessage()
{
    // Also used for recognition: refreshLiveStatus compares the current state with an error built
    // from this text, so the message must stay the same from one call to the next.
    return QStringLiteral("Tunnel dropped while kill switch armed.");
}

QString WireGuardController::killSwitchMissingMessage()
{
    return QStringLiteral("Kill switch is not blocking: its firewall rules were removed.");
}

QString WireGuardController::blockingMessage()
{
    // Used as a prefix, with the failure after it, so it must remain the start of the message.
    return QStringLiteral("Kill switch is blocking: the tunnel could not be started.");
}

bool WireGuardController::isKillSwitchDrop() const
{
    // A missing block counts as well as a held one. Both mean that a block was asked for while no
    // tunnel is up or on its way.
    return m_block != Block::off && !m_state.isConnected() && !m_state.isTransitioning();
}

QCoro::Task<std::optional<QString>> WireGuardController::detectActiveInterface()
{
    // Cheap enough for the main thread by default: one lookup, no child process.
    const QString name = d->environment.interfaceName;
    // An empty interface name counts as no interface, and the probe is not called for it.
    if (!name.isEmpty() && d->environment.interfacePresent(name))
        co_return name;
    co_return std::nullopt;
}

QCoro::Task<> WireGuardController::refreshLiveStatus(bool askHelper)
{
    // A running up or down owns the state.
    if (m_state.isTransitioning())
        co_return;

    QPointer<WireGuardController> self(this);
    // One look at a time: a look that starts while another waits for the
    // helper takes that one's answer instead of taking "nothing changed" for one.
    if (m_lookInFlight) {
        co_await qCoro(this, &WireGuardController::liveStatusChecked);
        co_return;
    }
    m_lookInFlight = true;
    const auto lookDone = qScopeGuard([self] {
        if (!self)
            return;
        self->m_lookInFlight = false;
        self->m_firstLookDone = true;
        Q_EMIT self->liveStatusChecked();
    });

    const std::optional<QString> name = co_await detectActiveInterface();
    if (!self)
        co_return;
    if (name && m_state.isConnected())
        watchReplies();
    const bool changed = m_interfaceSeen != std::optional<bool>(name.has_value());
    m_interfaceSeen = name.has_value();
    if (!(changed || askHelper || (name && m_state.isConnected() && handshakeWorthReading()))
        || !isExecutableFile(d->environment.helperPath))
        co_return;

    const auto [result, report] = co_await runHelper(helperVerb(tarn::helper::verbStatus), QByteArray());
    // An up or down that began while the helper answered owns the state now.
    if (!self || m_state.isTransitioning())
        co_return;
    if (!report) {
        setLastStatusNote(helperFailure(result, helperVerb(tarn::helper::verbStatus)));
        co_return;
    }
    if (!report->tunnelUp()) {
        setActiveInterface(std::nullopt);
        // A failed start behind the block keeps saying why.
        const bool failedStart = m_state.kind() == TunnelState::Kind::Error
            && m_state.message().startsWith(blockingMessage()) && m_block == Block::held;
        const bool claimsTunnelOrBlock = m_state.isConnected() || m_state == TunnelState::error(killSwitchDropMessage())
            || m_state == TunnelState::error(killSwitchMissingMessage());
        if (m_block != Block::off ? !failedStart : claimsTunnelOrBlock)
            setState(stateWithoutTunnel(std::nullopt));
        setLastStatusNote(foreignNote(*report));
        co_return;
    }

    setActiveInterface(d->environment.interfaceName);
    QString regionId = m_expectedRegionId.value_or(QString());
    if (!m_expectedRegionId) {
        std::optional<QString> stored;
        if (const RegionIdReader reader = d->environment.storedRegionId) {
            stored = co_await reader();
            if (!self)
                co_return;
        }
        regionId = stored.value_or(fallbackRegionId);
        if (m_state.isTransitioning())
            co_return;
    }
    if (!m_state.isConnected()) {
        startWatchingReplies();
        setState(TunnelState::connected(regionId, m_expectedEndpoint));
    }
    publishSilence(ReplyWatch::Clock::now());
    setLastStatusNote(QStringLiteral("Interface ") + d->environment.interfaceName + QStringLiteral(" active"));
}

QCoro::Task<std::optional<tarn::helper::StatusReport>> WireGuardController::readHelperStatus()
{
    if (!isExecutableFile(d->environment.helperPath))
        co_return std::nullopt;
    auto [result, report] = co_await runHelper(helperVerb(tarn::helper::verbStatus), QByteArray());
    co_return report;
}

void WireGuardController::startWatchingReplies()
{
    const auto now = ReplyWatch::Clock::now();
    const std::optional<TrafficCounters> counters = d->environment.readCounters(d->environment.interfaceName);
    // A tunnel found up has answered no later than its latest handshake, as
    // far as anyone can tell from one look.
    std::chrono::milliseconds sinceAnswer(0);
    if (const auto handshake = d->handshakeNow(now); handshake && handshake->secondsAgo)
        sinceAnswer = std::chrono::seconds(*handshake->secondsAgo);
    d->replyWatch.restart(now, counters.value_or(TrafficCounters {}), sinceAnswer);
}

bool WireGuardController::handshakeWorthReading() const
{
    // The helper is asked again only when its last record, aged, would call
    // the tunnel silent, or the counters show sends without an answer; never
    // more than once a minute.
    const auto now = ReplyWatch::Clock::now();
    if (d->handshake && now - d->handshakeReadAt < std::chrono::minutes(1))
        return false;
    const std::optional<std::chrono::milliseconds> unanswered = d->replyWatch.unansweredFor(now);
    if (unanswered && *unanswered >= handshakeRetryWait)
        return true;
    const auto current = d->handshakeNow(now);
    return current && handshakeSilence(d->handshakeFacts(*current, now)).has_value();
}

void WireGuardController::watchReplies()
{
    const auto now = ReplyWatch::Clock::now();
    readCountersInto(now);
    publishSilence(now);
}

void WireGuardController::readCountersInto(ReplyWatch::Clock::time_point now)
{
    // Unreadable counters are skipped and not passed on as zeros, so the watch keeps its last real
    // reading.
    if (const std::optional<TrafficCounters> counters = d->environment.readCounters(d->environment.interfaceName))
        d->replyWatch.observe(now, *counters);
}

void WireGuardController::publishSilence(ReplyWatch::Clock::time_point now)
{
    std::optional<std::chrono::milliseconds> silence = d->replyWatch.silence(now);
    // A record speaks for the tunnel until it is due to be read again, and
    // only while nothing has come back since it was read.
    const std::optional<std::chrono::milliseconds> heardAgo = d->replyWatch.sinceLastReceipt(now);
    const bool handshakeFresh = d->handshake
        && now - d->handshakeReadAt <= std::chrono::minutes(1) + d->environment.pollInterval * 2
        && (!heardAgo || now - *heardAgo <= d->handshakeReadAt);
    if (!silence && handshakeFresh) {
        const auto current = d->handshakeNow(now);
        if (const std::optional<std::chrono::seconds> quiet = handshakeSilence(d->handshakeFacts(*current, now))) {
            silence = std::min<std::chrono::milliseconds>(*quiet, heardAgo.value_or(*quiet));
        }
    }
    const std::optional<int> minutes = silence
        ? std::optional<int>(int(std::chrono::duration_cast<std::chrono::minutes>(*silence).count()))
        : std::nullopt;
    setState(m_state.withoutReplyFor(minutes));
}

std::optional<std::chrono::milliseconds> WireGuardController::sinceLastReceipt() const
{
    if (!m_state.isConnected())
        return std::nullopt;
    return d->replyWatch.sinceLastReceipt(ReplyWatch::Clock::now());
}

std::optional<quint64> WireGuardController::bytesReceived() const
{
    // Read whatever the state is, so a caller gets an answer as long as the counters are readable.
    const std::optional<TrafficCounters> counters = d->environment.readCounters(d->environment.interfaceName);
    return counters ? std::optional<quint64>(counters->received) : std::nullopt;
}

void WireGuardController::noteProbeUnanswered()
{
    if (!m_state.isConnected())
        return;
    // Bytes that came before the probe are read first, so they cannot undo its verdict.
    const auto now = ReplyWatch::Clock::now();
    // The same time is used for reading, verdict and publishing, so the three agree on how long
    // the silence has lasted.
    readCountersInto(now);
    d->replyWatch.probeUnanswered(now);
    publishSilence(now);
}

QCoro::Task<> WireGuardController::untilFirstLook()
{
    // A running up or down skips looks; what it ends with is known anyway.
    if (!m_firstLookDone && !m_state.isTransitioning())
        co_await qCoro(this, &WireGuardController::liveStatusChecked);
}

void WireGuardController::startPolling()
{
    // A pass still waiting for its look keeps its old number, say 1 while this is now 2, and so
    // leaves the timer alone. Starting a running QTimer restarts its interval.
    ++d->pollGeneration;
    d->pollTimer.start();
}

QCoro::Task<> WireGuardController::pollPass(quint64 generation)
{
    QPointer<WireGuardController> self(this);
    // During an up or down the look returns at once, and the timer is armed all the same, so
    // polling goes on after the action.
    co_await refreshLiveStatus();
    // The next interval starts when this check ends.
    if (self && generation == d->pollGeneration)
        d->pollTimer.start();
}
