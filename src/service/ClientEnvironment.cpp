/*
 * Builds the client's options from the process environment; a TARN_API_ALLOW_HTTP that is set but
 * empty still fills its option.
 */
#include "ClientEnvironment.h"

#include "ApiOrigin.h"

#include <QDir>

TarnApiClient::Options clientOptionsFromEnvironment()
{
    TarnApiClient::Options options;
    options.origin = ApiOrigin::choose(std::nullopt, ApiOrigin::environmentValue());
    options.homePath = QDir::homePath();
    if (qEnvironmentVariableIsSet("TARN_API_ALLOW_HTTP"))
        options.allowedPlainHttpOrigin = qEnvironmentVariable("TARN_API_ALLOW_HTTP");
    return options;
}
