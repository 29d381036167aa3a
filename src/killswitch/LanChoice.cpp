#include "LanChoice.h"

#include "TunnelKeptRecord.h"

namespace killswitch {

bool lanAllowedFor(std::optional<tarn::helper::LanSharing> asked, const LockdownState &lockdown, bool heldBlockAllows)
{
    // A marker that does not parse lets nothing through, whoever asks.
    if (lockdown.kind == LockdownState::Kind::unreadable)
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
