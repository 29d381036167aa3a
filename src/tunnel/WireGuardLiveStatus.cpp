// The controller's live look: the interface as the kernel shows it, the
// helper's report when that changes, the polling rhythm, and whether the
// server still answers.
#include "HelperVerb.h"
#include "HelperWords.h"
#include "NextEmission.h"
#include "ToolLocations.h"
#include "WireGuardController.h"
#include "WireGuardController_p.h"

#include <QPointer>
#include <QScopeGuard>

using namespace HelperWords;
using ToolLocations::isExecutableFile;

QCoro::Task<std::optional<QString>> WireGuardController::detectActiveInterface()
{
    // Cheap enough for the main thread by default: one lookup, no child process.
    const QString name = d->environment.interfaceName;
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
        co_await NextEmission(this, &WireGuardController::liveStatusChecked);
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
    // A held block can go with no sign on the interface (a firewall restart
    // flushes every table): while it should hold, each poll asks again once
    // the last report is a poll old, so the block is never shown held for long after it went.
    const TunnelSilence::Clock::time_point now = TunnelSilence::Clock::now();
    const bool blockDue
        = m_killSwitch.block == Block::held && now - d->silence.lastReportAt() >= d->environment.pollInterval;
    if (!(changed || askHelper || blockDue || (name && m_state.isConnected() && d->silence.handshakeWorthReading(now)))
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
        if (m_killSwitch.lookWithoutTunnelReplaces(m_state))
            setState(stateWithoutTunnel(std::nullopt));
        noteOtherTunnel(*report);
        co_return;
    }

    setActiveInterface(d->environment.interfaceName);
    const bool ours = m_expectedRegionId.has_value();
    const TunnelState live = co_await liveTunnelState();
    if (!self || (!ours && m_state.isTransitioning()))
        co_return;
    if (!m_state.isConnected()) {
        startWatchingReplies();
        setState(live);
    }
    publishSilence(ReplyWatch::Clock::now());
    setLastStatusNote(QStringLiteral("Interface ") + d->environment.interfaceName + QStringLiteral(" active"));
}

QCoro::Task<TunnelState> WireGuardController::liveTunnelState()
{
    TunnelOrigin origin { m_expectedRegionId, m_expectedEndpoint };
    if (!origin.regionId) {
        if (const FoundTunnelReader reader = d->environment.foundTunnel)
            origin = co_await reader();
    }
    co_return TunnelState::connected(origin.regionId.value_or(defaultRegionId()), origin.endpoint);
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
    d->silence.restart(TunnelSilence::Clock::now(), d->counters());
}

void WireGuardController::watchReplies()
{
    const auto now = TunnelSilence::Clock::now();
    d->silence.observe(now, d->counters());
    publishSilence(now);
}

void WireGuardController::publishSilence(ReplyWatch::Clock::time_point now)
{
    setState(m_state.withoutReplyFor(d->silence.minutesWithoutReply(now)));
}

std::optional<std::chrono::milliseconds> WireGuardController::sinceLastReceipt() const
{
    if (!m_state.isConnected())
        return std::nullopt;
    return d->silence.sinceLastReceipt(TunnelSilence::Clock::now());
}

std::optional<quint64> WireGuardController::bytesReceived() const
{
    const std::optional<TrafficCounters> counters = d->counters();
    return counters ? std::optional<quint64>(counters->received) : std::nullopt;
}

void WireGuardController::noteProbeUnanswered()
{
    if (!m_state.isConnected())
        return;
    // Bytes that came before the probe are read first, so they cannot undo its verdict.
    const auto now = TunnelSilence::Clock::now();
    d->silence.observe(now, d->counters());
    d->silence.probeUnanswered(now);
    publishSilence(now);
}

QCoro::Task<> WireGuardController::untilFirstLook()
{
    // A running up or down skips looks; what it ends with is known anyway.
    if (!m_firstLookDone && !m_state.isTransitioning())
        co_await NextEmission(this, &WireGuardController::liveStatusChecked);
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
