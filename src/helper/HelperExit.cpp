/*
 * Writes the helper's messages to standard error and, for a failure or a refusal, answers the
 * matching exit status, so that a caller can report and return in one statement.
 */
#include "HelperExit.h"

#include "HelperProtocol.h"

#include <cstdio>

namespace tarn::helper {

int fail(const std::string &message)
{
    note(message);
    return failureExitStatus;
}

int refuse(const std::string &message)
{
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(refusalPrefix.size()), refusalPrefix.data(), message.c_str());
    return refusalExitStatus;
}

void note(const std::string &message)
{
    std::fprintf(stderr, "tarn-helper: %s\n", message.c_str());
}

} // namespace tarn::helper
