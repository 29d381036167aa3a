#pragma once

#include "CommandRunner.h"
#include "NetworkInterface.h"
#include "TunnelLinkWatch.h"
#include "TunnelSilence.h"
#include "WireGuardController.h"

#include <QSettings>
#include <QTimer>

#include <unistd.h>

// What the controller owns besides its published fields; shared by its
// helper calls (WireGuardController.cpp), its kill switch
// (WireGuardKillSwitch.cpp) and its live look (WireGuardLiveStatus.cpp).
class WireGuardController::Private
{
public:
    explicit Private(Environment env)
        : environment(std::move(env))
    {
        if (!environment.runningAsRoot)
            environment.runningAsRoot = [] { return ::geteuid() == 0; };
        if (!environment.helperTimeLimit)
            environment.helperTimeLimit = CommandRunner::helperTimeLimit;
        if (!environment.settings)
            environment.settings = std::make_shared<QSettings>();
        if (!environment.interfacePresent)
            environment.interfacePresent = NetworkInterface::exists;
        if (!environment.readCounters)
            environment.readCounters = NetworkInterface::counters;
        pollTimer.setSingleShot(true);
        pollTimer.setTimerType(Qt::PreciseTimer);
        pollTimer.setInterval(environment.pollInterval);
    }

    CommandRunner::Privilege privilege() const
    {
        return CommandRunner::Privilege { environment.runningAsRoot(), environment.privilegedLauncher,
                                          environment.helperPath, environment.helperTimeLimit };
    }

    std::optional<TrafficCounters> counters() const { return environment.readCounters(environment.interfaceName); }

    Environment environment;
    TunnelSilence silence { environment.replyThreshold, environment.pollInterval };
    // The kernel's word that the interface or its addresses changed.
    TunnelLinkWatch linkWatch { environment.interfaceName };
    // A change came while a look was under way that may have begun before it.
    bool lookAgain = false;
    QTimer pollTimer;
    // Bumped by every startPolling, so a pass of an earlier loop never re-arms the timer.
    quint64 pollGeneration = 0;
};

namespace wireguardcontroller {

// Stores a published field's new value; answers whether it changed.
template<typename T> bool assign(T &field, T value)
{
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

} // namespace wireguardcontroller
