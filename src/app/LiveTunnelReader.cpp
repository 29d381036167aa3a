/*
 * Turns the keychain's region and the WireGuard configuration file into optional values, so that a
 * missing, empty or unparsable source reads as nothing. foundTunnel joins both reads into one
 * origin, and readerFor wraps it as the callback the tunnel controller holds.
 */
#include "LiveTunnelReader.h"

#include "KeychainStore.h"
#include "ServiceCall.h"
#include "TarnApiClient.h"
#include "TarnApiError.h"
#include "TunnelConfigGrammar.h"

#include <QFile>
#include <QPointer>

#include <variant>

namespace LiveTunnelReader {

QCoro::Task<std::optional<QString>> lastDeviceRegion(TarnApiClient *api)
{
    if (!api)
        co_return std::nullopt;
    const ServiceOutcome<std::optional<QString>> stored = co_await attempt(api->storedRegionId());
    // Two optionals are nested here: the outer is empty when the call threw, the inner when
    // nothing is stored. Both fold into one empty value.
    const std::optional<QString> regionId = stored.value.value_or(std::nullopt);
    if (!regionId || regionId->isEmpty())
        co_return std::nullopt;
    co_return regionId;
}

QCoro::Task<std::optional<QString>> configuredRegion()
{
    std::optional<QString> regionId;
    try {
        regionId = co_await KeychainStore::read(QString::fromLatin1(KeychainStore::Account::wgRegionId));
    } catch (const TarnApiError &) {
        regionId.reset();
    }
    if (regionId && regionId->isEmpty())
        regionId.reset();
    co_return regionId;
}

std::optional<QString> configuredEndpoint(const TarnApiClient &api)
{
    QFile config(api.wireGuardConfigPath());
    if (!config.open(QIODevice::ReadOnly))
        return std::nullopt;
    return endpointFromConfig(QString::fromUtf8(config.readAll()));
}

std::optional<QString> endpointFromConfig(const QString &configText)
{
    const auto parsed = tarn::helper::parseTunnelConfig(configText.toStdString());
    // The parser answers with a variant; any alternative other than a TunnelConfig means there is
    // no endpoint to report.
    const auto *config = std::get_if<tarn::helper::TunnelConfig>(&parsed);
    if (!config)
        return std::nullopt;
    return QString::fromStdString(tarn::helper::hostText(config->endpoint.host)) + u':'
        + QString::number(config->endpoint.port);
}

QCoro::Task<TunnelOrigin> foundTunnel(TarnApiClient *api)
{
    // The client may be gone by the time the keychain answers.
    QPointer<TarnApiClient> client(api);
    TunnelOrigin origin;
    origin.regionId = co_await configuredRegion();
    if (client)
        origin.endpoint = configuredEndpoint(*client);
    co_return origin;
}

WireGuardController::FoundTunnelReader readerFor(TarnApiClient *api)
{
    // The callback may outlive the client. It then passes null, and foundTunnel still reports the
    // region, without an endpoint.
    return [client = QPointer<TarnApiClient>(api)] { return foundTunnel(client.data()); };
}

} // namespace LiveTunnelReader
