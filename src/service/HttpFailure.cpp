/*
 * Picks the text shown for a failed request, falling back to the status when the body does not
 * decode or has neither field.
 */
#include "HttpFailure.h"

#include "WireRecords.h"

QString httpFailureMessage(int status, const QByteArray &body)
{
    if (const auto decoded = wire::decode<ApiErrorBody>(body)) {
        if (decoded.value->detail)
            return *decoded.value->detail;
        if (decoded.value->error)
            return *decoded.value->error;
    }
    return QStringLiteral("Request failed (HTTP %1).").arg(status);
}
