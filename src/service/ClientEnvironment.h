#pragma once

#include "TarnApiClient.h"

// The client's options as the environment gives them: the origin from
// TARN_API_BASE (else the production one), the plain-HTTP origin the user
// allows in TARN_API_ALLOW_HTTP, the home directory, the standard time-outs.
TarnApiClient::Options clientOptionsFromEnvironment();
