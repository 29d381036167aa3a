#include "WireGuardController.h"

#include "HelperVerb.h"
#include "HelperWords.h"
#include "InstallCommand.h"
#include "ToolLocations.h"
#include "WireGuardController_p.h"

#include <QPointer>

#include <utility>

using namespace HelperWords;
using ToolLocations::firstExecutable;
using ToolLocations::isExecutableFile;
using wireguardcontroller::assign;

namespace {

const QString killSwitchKey = QStringLiteral("tarn.killSwitchEnabled");

} // namespace

QStringList WireGuardController::toolCandidates(const QString &name)
{
    return ToolLocations::candidates(name);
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

void WireGuardController::setState(TunnelState state)
{
    if (m_state.sameAs(state))
        return;
    m_state = std::move(state);
    Q_EMIT stateChanged();
}

void WireGuardController::setActiveInterface(std::optional<QString> name)
{
    if (assign(m_activeInterface, std::move(name)))
        Q_EMIT activeInterfaceChanged();
}

void WireGuardController::setLastStatusNote(std::optional<QString> note)
{
    m_noteIsOtherTunnel = false;
    if (assign(m_lastStatusNote, std::move(note)))
        Q_EMIT lastStatusNoteChanged();
}

void WireGuardController::noteOtherTunnel(const tarn::helper::StatusReport &report)
{
    const std::optional<QString> note = foreignNote(report);
    setLastStatusNote(note);
    m_noteIsOtherTunnel = note.has_value();
}

void WireGuardController::refreshBinaryPaths()
{
    if (assign(m_wgQuickPath, firstExecutable(d->environment.wgQuickCandidates)))
        Q_EMIT wgQuickPathChanged();
    if (assign(m_wgPath, firstExecutable(d->environment.wgCandidates)))
        Q_EMIT wgPathChanged();
}

QCoro::Task<std::pair<ProcessOutcome, std::optional<tarn::helper::StatusReport>>>
WireGuardController::runHelper(QString verb, QByteArray input, QStringList arguments)
{
    QPointer<WireGuardController> self(this);
    ProcessOutcome result = co_await CommandRunner::runHelper(verb, input, d->privilege(), arguments);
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
            d->silence.takeHandshake(report->handshake, TunnelSilence::Clock::now());
            setBlock(report->block);
            setLockdown(report->lockdown);
            setServiceAddresses(report->serviceAddresses);
            m_interfaceSeen = report->tunnelUp();
        }
    }
    co_return std::make_pair(std::move(result), std::move(report));
}

QCoro::Task<> WireGuardController::up(QString regionId, std::optional<QString> endpoint, QByteArray configuration)
{
    refreshBinaryPaths();
    if (!m_wgQuickPath) {
        setState(TunnelState::error(TunnelState::Reason::ToolsMissing, installCommand()));
        co_return;
    }
    if (configuration.isEmpty()) {
        setState(TunnelState::error(TunnelState::Reason::NoConfiguration));
        co_return;
    }
    if (reportMissingHelper())
        co_return;

    setState(TunnelState::connecting());
    setLastStatusNote(std::nullopt);
    m_expectedRegionId = regionId;
    m_expectedEndpoint = endpoint;

    QPointer<WireGuardController> self(this);
    const std::string_view arming = m_killSwitchEnabled ? tarn::helper::upArmed : tarn::helper::upUnarmed;
    const QStringList upArguments { QString::fromLatin1(arming) };
    const auto [result, report] = co_await runHelper(helperVerb(tarn::helper::verbUp), configuration, upArguments);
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
    setState(TunnelState::error(TunnelState::Reason::HelperMissing, d->environment.helperPath));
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
    if (wasConnected)
        setLastStatusNote(QStringLiteral("Tunnel closed"));
    else
        noteOtherTunnel(*report);
}
