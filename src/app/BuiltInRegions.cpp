#include "BuildConfig.h"
#include "TarnAppModel.h"

namespace {

VpnRegion builtInRegion(const char *id, const char *name, const char *countryCode, const char *city,
                        qint64 latencyHintMs, qint64 sortOrder)
{
    VpnRegion region;
    region.id = QString::fromLatin1(id);
    region.name = QString::fromLatin1(name);
    region.countryCode = QString::fromLatin1(countryCode);
    region.city = QString::fromLatin1(city);
    region.endpointHost = region.id + QStringLiteral("-01.") + QString::fromLatin1(tarn::build::serviceDomain);
    region.endpointPort = 51820;
    // No keys here: a tunnel is only ever set up from the region the service
    // returns with a device registration.
    region.publicKey = QString();
    region.dnsServers = QStringLiteral("1.1.1.1");
    region.status = QStringLiteral("online");
    region.latencyHintMs = latencyHintMs;
    region.sortOrder = sortOrder;
    return region;
}

} // namespace

// Shown before the service's list arrives (or when it never does), in this order.
QList<VpnRegion> TarnAppModel::builtInRegions()
{
    return {
        builtInRegion("sg", "Singapore", "SG", "Singapore", 11, 1),
        builtInRegion("jp", "Tokyo", "JP", "Tokyo", 38, 2),
        builtInRegion("de", "Frankfurt", "DE", "Frankfurt", 142, 3),
        builtInRegion("nl", "Amsterdam", "NL", "Amsterdam", 148, 4),
        builtInRegion("us-east", "US East", "US", "Ashburn", 186, 5),
        builtInRegion("us-west", "US West", "US", "San Jose", 158, 6),
    };
}
