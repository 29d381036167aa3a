#pragma once

#include "TunnelOrigin.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class TarnApiClient;

// The one reader of what this machine keeps about the live tunnel and the
// region to select, so that the panel and tarnctl, each a fresh process,
// come to the same answer. Both read the keychain's "wg_region_id"; the
// region of a tunnel found up also comes with the endpoint of wg0.conf.
namespace LiveTunnelReader {

// The region this origin's account registered its last device for, which
// start-up selects; nothing when none is kept, when the stored session
// belongs to another service origin, or when the keychain does not answer.
QCoro::Task<std::optional<QString>> lastDeviceRegion(TarnApiClient *api);

// The region of the registration that wrote wg0.conf, whichever service
// origin it was made with; nothing when none is kept or the keychain does
// not answer.
QCoro::Task<std::optional<QString>> configuredRegion();

// The endpoint ("host:port", the host an address or a name) of the
// configuration file read with the helper's grammar; nothing from a file
// outside it.
std::optional<QString> configuredEndpoint(const TarnApiClient &api);
std::optional<QString> endpointFromConfig(const QString &configText);

// A tunnel found up that this process did not start: it runs the file, so
// it is named by the registration that wrote the file.
QCoro::Task<TunnelOrigin> foundTunnel(TarnApiClient *api);

// The same, as the tunnel controller asks for it.
WireGuardController::FoundTunnelReader readerFor(TarnApiClient *api);

} // namespace LiveTunnelReader
