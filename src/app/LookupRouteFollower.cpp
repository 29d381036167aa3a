#include "LookupRouteFollower.h"

#include "TarnApiClient.h"
#include "WireGuardController.h"

LookupRoute lookupRouteOf(const WireGuardController &wireGuard)
{
    if (wireGuard.state().isConnected())
        return LookupRoute::Tunnel;
    if (wireGuard.killSwitchBlocking() || wireGuard.killSwitchRulesMissing() || wireGuard.lockdownOn())
        return LookupRoute::Blocked;
    return LookupRoute::Open;
}

void followLookupRoute(WireGuardController *wireGuard, TarnApiClient *api)
{
    const auto hand
        = [wireGuard, api] { api->setLookupRoute(lookupRouteOf(*wireGuard), wireGuard->serviceAddresses()); };
    hand();
    for (const auto signal : { &WireGuardController::stateChanged, &WireGuardController::killSwitchBlockChanged,
                               &WireGuardController::lockdownChanged })
        QObject::connect(wireGuard, signal, api, hand);
}
