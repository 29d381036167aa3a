/*
 * Rethrows the exception being handled and sorts it by type into a ServiceFailure, the form in
 * which attempt() hands it to the flows.
 */
#include "ServiceCall.h"

#include "TarnApiError.h"

#include <exception>

ServiceFailure describeCurrentException()
{
    try {
        throw;
    } catch (const TarnApiError &error) {
        // Time-outs and rate limits pass; any other refusal stands.
        const int status = error.status();
        // A 404 counts as refused, while 408, 429 and 503 do not: healing gives up on the first
        // and keeps retrying after the others.
        const bool refused = error.kind() == TarnApiError::Kind::HttpError && status >= 400 && status < 500
            && status != 408 && status != 429;
        return { error.kind() == TarnApiError::Kind::Unauthorized, error.description(), refused };
    } catch (const ServiceError &error) {
        return { false, error.description() };
    } catch (const std::exception &error) {
        return { false, QString::fromUtf8(error.what()) };
    } catch (...) {
        return { false, QStringLiteral("Unexpected failure.") };
    }
}
