#pragma once

#include "SimOptions.h"
#include "WireRecords.h"

#include <QList>

namespace sim {

// The service's six regions, in the service's order. With a WireGuard server
// given, every region points at it.
QList<VpnRegion> serviceRegions(const std::optional<WireGuardServer> &server);

} // namespace sim
