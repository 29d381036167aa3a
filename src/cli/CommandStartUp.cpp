#include "CommandStartUp.h"

#include <algorithm>

namespace ctl {

namespace {

    bool isBuiltInRegion(const QString &id)
    {
        const QList<VpnRegion> regions = TarnAppModel::builtInRegions();
        return std::any_of(regions.begin(), regions.end(), [&id](const VpnRegion &region) { return region.id == id; });
    }

} // namespace

TarnAppModel::StartUp startUpFor(const Invocation &invocation)
{
    switch (invocation.command) {
    // These act on the keychain, the preferences and the live tunnel only.
    case Command::Logout:
    case Command::Disconnect:
    case Command::KillSwitch:
    case Command::AutoReconnect:
    case Command::Notifications:
    case Command::AutoConnect:
    case Command::Lockdown:
    case Command::Exports:
    case Command::Check:
        return TarnAppModel::StartUp::StoredValuesOnly;
    case Command::Connect:
        // The registration reply carries the region. One the app does not
        // know by itself is checked against the service's list first, so a
        // mistyped one is refused before it becomes the stored choice.
        if (!invocation.argument || isBuiltInRegion(*invocation.argument))
            return TarnAppModel::StartUp::StoredValuesOnly;
        return TarnAppModel::StartUp::Complete;
    default:
        // What they show or check comes from the service (and an expired
        // session is found by the overview).
        return TarnAppModel::StartUp::Complete;
    }
}

} // namespace ctl
