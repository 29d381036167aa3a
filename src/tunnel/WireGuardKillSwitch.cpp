// The kill switch's side of the controller: the block as the helper
// reports it, and the calls that load, lift, open or lock it down.
#include "HelperVerb.h"
#include "HelperWords.h"
#include "ToolLocations.h"
#include "WireGuardController.h"
#include "WireGuardController_p.h"

#include <QPointer>

using namespace HelperWords;
using ToolLocations::isExecutableFile;
using wireguardcontroller::assign;

// Signals only on a real change, so repeated helper reports of the same block stay silent. One
// signal serves both killSwitchBlocking and killSwitchRulesMissing, since a move from held to
// missing flips both.
void WireGuardController::setBlock(Block block)
{
    if (assign(m_killSwitch.block, block))
        Q_EMIT killSwitchBlockChanged();
}

void WireGuardController::setLockdown(bool on)
{
    if (assign(m_killSwitch.lockdown, on))
        Q_EMIT lockdownChanged();
}

// Shares its signal with setBlock, so a listener must read both again. The lists are compared in
// order: the same addresses reported in another order count as a change.
void WireGuardController::setServiceAddresses(const std::vector<std::string> &reported)
{
    QStringList addresses;
    for (const std::string &address : reported)
        addresses.append(QString::fromStdString(address));
    if (assign(m_killSwitch.serviceAddresses, addresses))
        Q_EMIT killSwitchBlockChanged();
}

bool WireGuardController::lockdownBlocking() const
{
    // The current state is passed in because the answer depends on the tunnel as well as on the
    // block and the lockdown marker.
    return m_killSwitch.lockdownBlocking(m_state);
}

TunnelState WireGuardController::stateWithoutTunnel(const std::optional<QString> &failure) const
{
    return m_killSwitch.withoutTunnel(failure);
}

QCoro::Task<> WireGuardController::holdForReconnect()
{
    if (reportMissingHelper())
        co_return;

    // Set before the first suspension, so that anything running while the helper works sees a
    // transition.
    setState(TunnelState::disconnecting());
    setLastStatusNote(std::nullopt);

    // The controller may be destroyed while the helper runs; no member may be touched after the
    // wait until this pointer has been checked.
    QPointer<WireGuardController> self(this);
    const auto [result, report] = co_await runHelper(helperVerb(tarn::helper::verbHold), QByteArray());
    if (!self)
        co_return;
    // A tunnel still up means the hold failed, even with exit code 0, so the active interface is
    // kept.
    if (report && report->tunnelUp()) {
        setState(TunnelState::error(helperFailure(result, helperVerb(tarn::helper::verbHold))));
        co_return;
    }
    setActiveInterface(std::nullopt);
    // Only a report together with exit code 0 counts as success. Exit code 0 without a report
    // still passes a failure on, because nothing then shows what the machine holds.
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
    // Lifting the block can leave a tunnel running. A connected state from before the call is put
    // back as it was; otherwise the live state has to be read, which suspends again and needs a
    // second check of self.
    if (report->tunnelUp()) {
        if (before.isConnected()) {
            setState(before);
            co_return;
        }
        const TunnelState live = co_await liveTunnelState();
        if (self)
            setState(live);
        co_return;
    }
    setActiveInterface(std::nullopt);
    setState(TunnelState::disconnected());
}

QCoro::Task<std::optional<QString>> WireGuardController::applyKillSwitch(bool enabled)
{
    // The preference is stored first, so it stays as chosen even when the helper is missing or
    // fails.
    setKillSwitchEnabled(enabled);
    // Off the machine's own state, the choice waits for the next connect.
    if (m_state.isTransitioning() || (!m_state.isConnected() && m_killSwitch.block == Block::off))
        co_return std::nullopt;
    if (!enabled && !m_state.isConnected()) {
        // Turning the switch off is how a user lifts a block with no tunnel.
        co_await release();
        // release() returns nothing, so its failure is read back from the state it leaves.
        co_return m_state.kind() == TunnelState::Kind::Error ? std::optional<QString>(m_state.message()) : std::nullopt;
    }
    if (reportMissingHelper())
        co_return m_state.message();
    QPointer<WireGuardController> self(this);
    // With a tunnel up, switching off runs the release verb directly instead of release(), so the
    // state does not pass through disconnecting.
    const QString verb = enabled ? helperVerb(tarn::helper::verbArm) : helperVerb(tarn::helper::verbRelease);
    const auto [result, report] = co_await runHelper(verb, QByteArray());
    if (!self)
        co_return std::nullopt;
    // The block compared here is the one runHelper has just taken in. Switching on needs it held;
    // switching off accepts off or missing. With enabled true and the block missing, false == true
    // fails and the caller gets a reason.
    if (report && result.exitCode == 0 && (m_killSwitch.block == Block::held) == enabled)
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
    // A transition under way sets its own final state, so the report must not overwrite it.
    if (report && !report->tunnelUp() && !m_state.isTransitioning())
        setState(stateWithoutTunnel(std::nullopt));
    if (report && result.exitCode == 0 && m_killSwitch.block == Block::held)
        co_return std::nullopt;
    co_return helperFailure(result, helperVerb(tarn::helper::verbArm));
}

// Leaves the tunnel state alone once the helper has run; the outcome goes only to the caller.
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
    // Tests for the helper directly, because reportMissingHelper would put an error in the state
    // for a mere closing.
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
    // Turning on needs both the marker and a held block. Turning off needs only the marker gone,
    // as the kill switch may still hold the block. If the helper exits with 0 and no text, on with
    // the marker set but the block not held answers the missing-rules message, and on without the
    // marker answers "Lockdown is off."
    if (report && result.exitCode == 0 && report->lockdown == on && (!on || m_killSwitch.block == Block::held))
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
    return TunnelState::messageFor(TunnelState::Reason::KillSwitchDrop);
}

QString WireGuardController::killSwitchMissingMessage()
{
    return TunnelState::messageFor(TunnelState::Reason::KillSwitchRulesMissing);
}

QString WireGuardController::blockingMessage()
{
    return TunnelState::messageFor(TunnelState::Reason::BlockedStart);
}

bool WireGuardController::isKillSwitchDrop() const
{
    return m_killSwitch.isDrop(m_state);
}
