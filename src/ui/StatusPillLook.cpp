/*
 * Maps each kind of tunnel state to the pill's label and four colours, given in the order the
 * struct declares them.
 */
#include "StatusPillLook.h"

#include "TarnPalette.h"

using namespace TarnPalette;

StatusPillLook statusPillLook(const TunnelState &state)
{
    // There is no default label, so a compiler that checks enum switches can point out a new kind;
    // until it has a case, it shows as Standby.
    switch (state.kind()) {
    case TunnelState::Kind::Connected:
        return { QStringLiteral("Encrypted"), positive(), positive(), positiveWash(), tint(positive(), 0.45) };
    case TunnelState::Kind::Connecting:
        return { QStringLiteral("Connecting"), warn(), inkSecondary(), panel(), tint(warn(), 0.45) };
    case TunnelState::Kind::Disconnecting:
        return { QStringLiteral("Closing"), warn(), inkSecondary(), panel(), tint(warn(), 0.45) };
    case TunnelState::Kind::Disconnected:
    case TunnelState::Kind::Error:
        break;
    }
    return { QStringLiteral("Standby"), accent(), inkSecondary(), panel(), hairlineStrong() };
}
