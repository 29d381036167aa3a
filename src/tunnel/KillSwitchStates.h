#pragma once

#include "HelperProtocol.h"
#include "TunnelState.h"

#include <QString>
#include <QStringList>

#include <optional>

// The kill switch's block as the helper last reported it, and what it makes
// of the tunnel's state: a block that holds with no tunnel of ours is a
// drop, a block asked for whose rules are gone is a block that is not there.
struct KillSwitchStates {
    using Block = tarn::helper::StatusReport::Block;

    Block block = Block::off;
    // The lockdown marker: the block is meant to hold with or without a tunnel.
    bool lockdown = false;
    // The service's addresses the block lets through now.
    QStringList serviceAddresses;

    // The state when no tunnel of ours is up, after the failure that left it
    // so if one did.
    TunnelState withoutTunnel(const std::optional<QString> &failure) const;
    // Whether a look that found no tunnel of ours must replace the state:
    // it claims a tunnel, or a block as it no longer is. A failed start
    // behind the held block keeps saying why.
    bool lookWithoutTunnelReplaces(const TunnelState &state) const;
    // Locked down, no tunnel, and the block held.
    bool lockdownBlocking(const TunnelState &state) const;
    // The tunnel is gone and the block is asked for.
    bool isDrop(const TunnelState &state) const;
};
