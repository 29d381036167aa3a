#include "ServiceCall.h"

#include "TarnApiError.h"

#include <exception>

ServiceFailure describeCurrentException()
{
    try {
        throw;
    } catch (const TarnApiError &error) {
        return { error.kind() == TarnApiError::Kind::Unauthorized, error.description() };
    } catch (const ServiceError &error) {
        return { false, error.description() };
    } catch (const std::exception &error) {
        return { false, QString::fromUtf8(error.what()) };
    } catch (...) {
        return { false, QStringLiteral("Unexpected failure.") };
    }
}
