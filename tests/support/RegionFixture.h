#pragma once

// Header only: the support library stays free of the service library that its users link.
#include "WireRecords.h"

namespace testsupport {

// A real WireGuard public key, so the region passes the configuration's checks.
inline const QString regionKey = QStringLiteral("HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=");

// An online region with every field a tunnel, a card or a listing reads.
inline VpnRegion region(const QString &id, const QString &city, const QString &host)
{
    VpnRegion r;
    r.id = id;
    r.name = city;
    r.countryCode = id.toUpper();
    r.city = city;
    r.endpointHost = host;
    r.endpointPort = 51820;
    r.publicKey = regionKey;
    r.dnsServers = QStringLiteral("10.64.0.1");
    r.status = QStringLiteral("online");
    r.latencyHintMs = 11;
    return r;
}

} // namespace testsupport
