#pragma once

#include "TunnelState.h"

#include <QString>

// How the tunnel is doing, for the line under the connect button and the
// tray's tooltip: a reconnect under way, or a server that stopped
// answering; empty when there is nothing to say.
QString tunnelHealthLine(const TunnelState &state, bool reconnecting);
