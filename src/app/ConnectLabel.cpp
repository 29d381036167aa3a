/*
 * Turns the tunnel state, the loading flag and the sign-in flag into the connect control's title
 * and its busy and enabled flags.
 */
#include "ConnectLabel.h"

ConnectLabel ConnectLabel::of(const TunnelState &state, bool isLoading, bool isSignedIn)
{
    ConnectLabel label;
    label.connected = state.isConnected();
    label.busy = state.isTransitioning() || isLoading;
    label.enabled = !label.busy && isSignedIn;
    // Connected wins over busy: a refresh on a live tunnel still reads "Disconnect", only
    // disabled.
    if (label.connected)
        label.title = QStringLiteral("Disconnect");
    else
        label.title = label.busy ? QStringLiteral("Connecting\u2026") : QStringLiteral("Connect");
    return label;
}
