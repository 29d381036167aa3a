/*
 * Makes the texts a user reads from the stored reason, detail and minutes. The detail may be the
 * whole text, a part of it or ignored, depending on the reason. Equality of states compares the
 * finished message, so wording two reasons alike would make their errors compare equal.
 */
#include "TunnelState.h"

#include <algorithm>

QString TunnelState::messageFor(Reason reason, const QString &detail)
{
    switch (reason) {
    case Reason::None:
    case Reason::Failure:
        return detail;
    case Reason::ToolsMissing:
        return QStringLiteral("wireguard-tools missing. Run: ") + detail;
    case Reason::NoConfiguration:
        return QStringLiteral(
            "No WireGuard configuration to start the tunnel with: connect again to register this device.");
    case Reason::HelperMissing:
        return QStringLiteral("The TARN privileged helper is not installed (looked for %1).").arg(detail);
    case Reason::KillSwitchDrop:
        return QStringLiteral("Tunnel dropped while kill switch armed.");
    case Reason::KillSwitchRulesMissing:
        return QStringLiteral("Kill switch is not blocking: its firewall rules were removed.");
    case Reason::BlockedStart: {
        const QString blocking = QStringLiteral("Kill switch is blocking: the tunnel could not be started.");
        return detail.isEmpty() ? blocking : blocking + u' ' + detail;
    }
    }
    // Every enumerator returns above; this covers a value outside the enum.
    return detail;
}

QString TunnelState::noReplyText() const
{
    // Less than a full minute arrives as 0 and is shown as 1; no value gives an empty text.
    return m_minutesWithoutReply
        ? QStringLiteral("No reply from the server for %1 min.").arg(std::max(1, *m_minutesWithoutReply))
        : QString();
}
