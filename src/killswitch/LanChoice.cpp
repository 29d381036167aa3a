#include "LanChoice.h"

#include "TunnelKeptRecord.h"

namespace killswitch {

bool lanAllowedFor(std::optional<tarn::helper::LanSharing> asked, const LockdownState &lockdown, bool heldBlockAllows,
                   bool askedByRoot)
{
    // A marker that does not parse lets nothing through, whoever asks.
    if (lockdown.kind == LockdownState::Kind::unreadable)
        return false;
    // Turning lockdown off takes an administrator; so does opening what it
    // keeps shut, which a user at the desk could otherwise do with no password.
    if (lockdown.kind == LockdownState::Kind::on && !lockdown.marker.lanAllowed && !askedByRoot)
        return false;
    if (asked)
        return *asked == tarn::helper::LanSharing::allowed;
    if (lockdown.kind == LockdownState::Kind::on)
        return lockdown.marker.lanAllowed;
    return heldBlockAllows;
}

LanSharing lanSharing(bool allowed, const std::string &directory)
{
    if (!allowed)
        return {};
    std::optional<LanSharing> kept = readKeptRecord(directory);
    if (!kept)
        return {};
    kept->allowed = true;
    return *kept;
}

} // namespace killswitch
