#pragma once

#include "HelperProtocol.h"

#include <QString>

#include <string_view>

// A verb of the helper's protocol as the client passes it on a command line:
// every verb the client names comes from the protocol's constants.
inline QString helperVerb(std::string_view verb)
{
    return QString::fromLatin1(verb.data(), qsizetype(verb.size()));
}
