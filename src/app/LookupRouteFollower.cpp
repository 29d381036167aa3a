/*
 * Keeps the API client informed of the route its lookups would take, worked out afresh from the
 * controller on each signal. The client is the context of the connections, so they end when either
 * object goes.
 */
#include "LookupRouteFollower.h"

#include "TarnApiClient.h"
#include "WireGuardController.h"

#include <memory>

LookupRoute lookupRouteOf(const WireGuardController &wireGuard)
{
    // Tested before the block, so an armed kill switch with the tunnel up still gives Tunnel.
    if (wireGuard.state().isConnected())
        return LookupRoute::Tunnel;
    if (wireGuard.killSwitchBlocking() || wireGuard.killSwitchRulesMissing() || wireGuard.lockdownOn())
        return LookupRoute::Blocked;
    return LookupRoute::Open;
}

void followLookupRoute(WireGuardController *wireGuard, TarnApiClient *api)
{
    // Until the controller's first look, its block and tunnel are only its defaults.
    auto looked = std::make_shared<bool>(false);
    const auto hand = [wireGuard, api, looked] {
        api->setLookupRoute(*looked ? lookupRouteOf(*wireGuard) : LookupRoute::Unknown, wireGuard->serviceAddresses());
    };
    hand();
    QObject::connect(wireGuard, &WireGuardController::liveStatusChecked, api, [hand, looked] {
        *looked = true;
        hand();
    });
    // One loop serves all three because the signals share one member pointer type.
    for (const auto signal : { &WireGuardController::stateChanged, &WireGuardController::killSwitchBlockChanged,
                               &WireGuardController::lockdownChanged })
        QObject::connect(wireGuard, signal, api, hand);
}
