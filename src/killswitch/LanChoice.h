#pragma once

#include "HelperProtocol.h"
#include "LanSharing.h"
#include "Lockdown.h"

#include <optional>
#include <string>

namespace killswitch {

// Whether a block this run loads lets the local network through: never
// under a lockdown marker that does not parse; else the request's word when
// its verb takes one; else, under lockdown, the marker's; else as the block
// held now has it. Under a marker that keeps it shut, only root opens it.
bool lanAllowedFor(std::optional<tarn::helper::LanSharing> asked, const LockdownState &lockdown, bool heldBlockAllows,
                   bool askedByRoot);

// The table's exceptions for the local network, with the tunnel's own
// addresses from the record in the directory. A record that cannot be read
// keeps the local network shut.
LanSharing lanSharing(bool allowed, const std::string &directory);

} // namespace killswitch
