#pragma once

#include "ToolRunner.h"

#include <chrono>
#include <net/if.h>
#include <optional>
#include <string>
#include <vector>

namespace tarn::helper {

// Which WireGuard interface is ours: the one the helper brought up, known by
// the index and public key it had then. An interface of the same name made by
// anyone else (or made again) is not ours and is never touched.
class TunnelIdentity
{
public:
    struct Setup {
        const ToolRunner *tools = &systemTools();
        std::string wg;
        std::string interfaceName;
        std::string stateDirectory;
        // Where userspace WireGuard keeps its control sockets.
        std::string socketDirectory = "/run/wireguard";
        // The index of the interface of that name, 0 when there is none.
        unsigned (*interfaceIndex)(const char *name) = ::if_nametoindex;
    };
    explicit TunnelIdentity(Setup setup);

    // Records the interface as it is now; false when it is not there.
    bool recordCurrent();
    void forget();
    // The interface's index while it is up and still the one recorded.
    std::optional<unsigned> oursUp() const;
    // Whether an interface of our name exists at all.
    bool namePresent() const;
    // Waits, at most the given time, until neither the interface nor a
    // userspace implementation's control socket for it is left.
    void waitUntilGone(std::chrono::milliseconds atMost) const;
    // Every WireGuard interface that is not ours.
    std::vector<std::string> foreignInterfaces() const;

private:
    std::optional<std::string> publicKey() const;

    Setup m_setup;
};

} // namespace tarn::helper
