#pragma once

#include "LockdownMarker.h"

#include <optional>
#include <string>

namespace killswitch {

// The lockdown marker as root finds it in its state directory.
struct LockdownState {
    enum class Kind {
        off, // no marker
        on, // a marker that parses
        unreadable, // a marker that cannot be read or does not parse: still on
    };
    Kind kind = Kind::off;
    LockdownMarker marker;

    bool on() const { return kind != Kind::off; }
};

LockdownState readLockdown(const std::string &directory);
// Each answers what failed, or nothing.
std::optional<std::string> writeLockdown(const std::string &directory, const LockdownMarker &marker);
std::optional<std::string> removeLockdown(const std::string &directory);

} // namespace killswitch
