#pragma once

#include "LookupRoute.h"

class TarnApiClient;
class WireGuardController;

// Where a lookup would travel as the controller shows the machine now: in
// our tunnel while it is up; nowhere while a block is held or asked for
// without it (a block gone behind our back still counts: the user asked for one).
LookupRoute lookupRouteOf(const WireGuardController &wireGuard);

// Hands the client the controller's lookup route now and at every change;
// Unknown until the controller has looked at the machine once.
void followLookupRoute(WireGuardController *wireGuard, TarnApiClient *api);
