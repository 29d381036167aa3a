#pragma once

#include "PeerRegistry.h"
#include "SimOptions.h"

namespace sim {

// Adds and removes peers on a live WireGuard interface with `wg set`.
class WireGuardPeers final : public PeerRegistry
{
public:
    explicit WireGuardPeers(WireGuardServer server);

    QString addPeer(const VpnDevice &device) override;
    QString removePeer(const VpnDevice &device) override;

private:
    QString runWg(const QStringList &arguments) const;

    WireGuardServer m_server;
};

} // namespace sim
