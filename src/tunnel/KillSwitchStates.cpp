/*
 * Turns the reported block, the lockdown marker and a possible failure into the state to show, and
 * tells whether a newer look may overwrite the state already there.
 */
#include "KillSwitchStates.h"

TunnelState KillSwitchStates::withoutTunnel(const std::optional<QString> &failure) const
{
    using Reason = TunnelState::Reason;
    // Locked down, a block without a tunnel is how things should be.
    if (lockdown && block == Block::held)
        return failure ? TunnelState::error(*failure) : TunnelState::disconnected();
    switch (block) {
    case Block::held:
        return failure ? TunnelState::error(Reason::BlockedStart, *failure)
                       : TunnelState::error(Reason::KillSwitchDrop);
    case Block::missing:
        return TunnelState::error(Reason::KillSwitchRulesMissing);
    case Block::off:
        break;
    }
    return failure ? TunnelState::error(*failure) : TunnelState::disconnected();
}

bool KillSwitchStates::lookWithoutTunnelReplaces(const TunnelState &state) const
{
    const TunnelState::Reason reason = state.reason();
    // With a block asked for, the look replaces everything but a blocked start whose block still
    // holds; once the rules are missing, even that gives way.
    if (block != Block::off)
        return !(reason == TunnelState::Reason::BlockedStart && block == Block::held);
    return state.isConnected() || reason == TunnelState::Reason::KillSwitchDrop
        || reason == TunnelState::Reason::KillSwitchRulesMissing;
}

bool KillSwitchStates::lockdownBlocking(const TunnelState &state) const
{
    return lockdown && block == Block::held && !state.isConnected();
}

bool KillSwitchStates::isDrop(const TunnelState &state) const
{
    // A missing block counts as well as a held one; an up or down under way is no drop.
    return block != Block::off && !state.isConnected() && !state.isTransitioning();
}
