/*
 * Builds the region list from a fixed table, with host names and keys derived from each region's
 * id. A given WireGuard server then replaces the connection details of every entry.
 */
#include "SimRegions.h"

#include "BuildConfig.h"

#include <QCryptographicHash>

namespace sim {

namespace {

    struct RegionRow {
        const char *id;
        const char *name;
        const char *countryCode;
        const char *city;
        qint64 latencyHintMs;
    };

    // The order of the rows matters: it becomes the list order and the sortOrder values 1 to 6.
    constexpr RegionRow regionRows[] = {
        { "sg", "Singapore", "SG", "Singapore", 11 },   { "jp", "Tokyo", "JP", "Tokyo", 38 },
        { "de", "Frankfurt", "DE", "Frankfurt", 142 },  { "nl", "Amsterdam", "NL", "Amsterdam", 148 },
        { "us-east", "US East", "US", "Ashburn", 186 }, { "us-west", "US West", "US", "San Jose", 158 },
    };

    // A stable 32-byte key per region, base64 with padding like any WireGuard key.
    QString serverKeyFor(const QString &regionId)
    {
        // A SHA-256 digest has the 32 bytes of a WireGuard key, which is 44 base64 characters. It
        // depends on the id alone, so it stays the same between runs, and no private key is made
        // to go with it.
        const QByteArray seed = QByteArrayLiteral("tarn-sim server key ") + regionId.toUtf8();
        return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Sha256).toBase64());
    }

} // namespace

QList<VpnRegion> serviceRegions(const std::optional<WireGuardServer> &server)
{
    QList<VpnRegion> regions;
    qint64 sortOrder = 0;
    for (const RegionRow &row : regionRows) {
        VpnRegion region;
        region.id = QString::fromLatin1(row.id);
        region.name = QString::fromLatin1(row.name);
        region.countryCode = QString::fromLatin1(row.countryCode);
        region.city = QString::fromLatin1(row.city);
        // Region "sg" gets "sg-01." followed by the service domain.
        region.endpointHost = region.id + QStringLiteral("-01.") + QString::fromLatin1(tarn::build::serviceDomain);
        region.endpointPort = 51820;
        region.publicKey = serverKeyFor(region.id);
        region.dnsServers = QStringLiteral("1.1.1.1");
        region.status = QStringLiteral("online");
        region.latencyHintMs = row.latencyHintMs;
        region.sortOrder = ++sortOrder;
        // Only host, port, key and DNS are replaced. Id, name, latency and order stay, so clients
        // can still tell the regions apart.
        if (server) {
            region.endpointHost = server->endpointHost;
            region.endpointPort = server->endpointPort;
            region.publicKey = server->publicKey;
            region.dnsServers = server->dnsServer;
        }
        regions.append(region);
    }
    return regions;
}

} // namespace sim
