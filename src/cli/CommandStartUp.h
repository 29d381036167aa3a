#pragma once

#include "CtlCommandLine.h"
#include "TarnAppModel.h"

namespace ctl {

// How much of the model's start-up a command waits for: the service's region
// list and the account overview, or only what the keychain remembers.
TarnAppModel::StartUp startUpFor(const Invocation &invocation);

} // namespace ctl
