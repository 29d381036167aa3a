#pragma once

#include "WireRecords.h"

#include <QString>

namespace sim {

// Where registered devices become peers of a real WireGuard server.
class PeerRegistry
{
public:
    virtual ~PeerRegistry() = default;
    // Empty on success, else what went wrong.
    virtual QString addPeer(const VpnDevice &device) = 0;
    virtual QString removePeer(const VpnDevice &device) = 0;
};

} // namespace sim
