/*
 * Keeps the lockdown marker in a root-only file and reads it back as one of three states.
 * readLockdown moves from off to unreadable as soon as the file may exist, and to on only when its
 * bytes parse. writeLockdown and removeLockdown pass the file helpers' answer straight through.
 */
#include "Lockdown.h"

#include "HelperProtocol.h"
#include "RootOnlyFile.h"

#include <cerrno>
#include <unistd.h>

namespace killswitch {

namespace {

    const std::string markerName(tarn::helper::lockdownMarkerName);
    constexpr std::size_t maxMarkerBytes = 4096;

} // namespace

LockdownState readLockdown(const std::string &directory)
{
    const std::string path = directory + "/" + markerName;
    // Only a marker that is certainly absent means off: anything the helper
    // cannot look at counts as a lockdown asked for.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT)
        return {};
    LockdownState state;
    // Set before the read, so a failed read and bytes that parseLockdownMarker refuses both leave
    // with this kind and an empty marker.
    state.kind = LockdownState::Kind::unreadable;
    const std::optional<std::string> bytes = tarn::helper::readRootOnlyFile(directory, markerName, maxMarkerBytes);
    if (!bytes)
        return state;
    if (std::optional<LockdownMarker> marker = parseLockdownMarker(*bytes)) {
        state.kind = LockdownState::Kind::on;
        state.marker = std::move(*marker);
    }
    return state;
}

std::optional<std::string> writeLockdown(const std::string &directory, const LockdownMarker &marker)
{
    return tarn::helper::writeRootOnlyFile(directory, markerName, renderLockdownMarker(marker));
}

std::optional<std::string> removeLockdown(const std::string &directory)
{
    return tarn::helper::removeRootOnlyFile(directory, markerName);
}

} // namespace killswitch
