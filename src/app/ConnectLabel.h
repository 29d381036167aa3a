#pragma once

#include "TunnelState.h"

#include <QString>

// What the connect control says and whether it works, one rule for the
// panel's button and the tray's menu item.
struct ConnectLabel {
    bool connected = false;
    bool busy = false;
    bool enabled = false;
    QString title;

    static ConnectLabel of(const TunnelState &state, bool isLoading, bool isSignedIn);
};
