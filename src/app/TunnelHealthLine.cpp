/*
 * Picks one health line; a reconnect under way outranks the no-reply text.
 */
#include "TunnelHealthLine.h"

QString tunnelHealthLine(const TunnelState &state, bool reconnecting)
{
    if (reconnecting)
        return QStringLiteral("Reconnecting…");
    return state.noReplyText();
}
