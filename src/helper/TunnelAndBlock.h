#pragma once

#include "HelperConfig.h"
#include "HelperProtocol.h"
#include "KillSwitch.h"
#include "Lockdown.h"
#include "ToolRunner.h"
#include "TunnelConfigGrammar.h"
#include "TunnelIdentity.h"
#include "TunnelLeftovers.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <net/if.h>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarn::helper {

// Our tunnel and the kill switch's block around it (with lockdown and the DNS
// guard), as root finds them and changes them: one method a verb, each
// answering the helper's exit status and saying why on standard error.
class TunnelAndBlock
{
public:
    // Where everything is; the defaults are the real system's, but for the
    // service, which the helper reads from its own configuration.
    struct Setup {
        const ToolRunner *tools = &systemTools();
        std::string interfaceName = std::string(tunnelInterface);
        std::string runDirectory = std::string(tarn::helper::runDirectory);
        std::string lockdownDirectory = std::string(stateDirectory);
        std::string socketDirectory = "/run/wireguard";
        std::string interfaceOrderPath = "/etc/resolvconf/interface-order";
        unsigned (*interfaceIndex)(const char *name) = ::if_nametoindex;
        // What the block always lets through (DHCP, the system resolver).
        killswitch::Exceptions exceptions = killswitch::KillSwitch::systemExceptions();
        // The service as root's own configuration names it; never the caller's word.
        std::function<std::variant<ServiceOrigin, std::string>()> serviceOrigin;
        // The user pkexec ran the helper for; nothing when root ran it directly.
        std::optional<std::uint32_t> invokingUser;
        // How long a userspace tunnel's process may take to leave after its interface.
        std::chrono::milliseconds tunnelGoneWait = std::chrono::seconds(5);
    };

    explicit TunnelAndBlock(Setup setup);

    // What the machine is now, as printed after every verb.
    StatusReport report() const;

    int up(const TunnelConfig &config);
    int down();
    // A reconnect behind the kill switch: the old tunnel goes, the block
    // stays exactly as it is, and the next up replaces both.
    int downKeepingBlock();
    int release();
    int arm();
    // The service reachable for the calling user alone, for a while.
    int openService();
    int closeService();
    int lockdownOn();
    int lockdownOff();
    int boot();

    // The DNS guard holds exactly while a tunnel of ours is up without the
    // kill switch's block (which rejects the same itself). Runs after every
    // verb; a verb's own failure is the one reported.
    int settleDnsGuard(int status);
    // A guard whose tunnel went by itself keeps nothing in a tunnel: it goes
    // (the only change a status run makes).
    void dropStaleDnsGuard();

private:
    killswitch::KillSwitch::Setup killSwitchSetup(bool withoutTunnel) const;
    bool lockdownLetsThrough(const ServiceOrigin &service, std::uint32_t user) const;
    void rebuildBlock(bool withoutTunnel);
    std::variant<std::vector<IpAddress>, std::string> lookUp(const Host &host, std::size_t limit);
    void clearWhatTheTunnelLeft();
    int takeOursDown();
    int runWgQuick(const char *verb);
    std::uint32_t freeRoutingTable() const;
    int adoptTunnelMark(std::uint32_t expected);
    int loadBlockOrFail(std::uint32_t mark, const std::string &why = {});

    Setup m_setup;
    std::string m_configName;
    std::string m_configPath;
    killswitch::LockdownState m_lockdown;
    TunnelIdentity m_identity;
    killswitch::KillSwitch m_killSwitch;
    TunnelLeftovers m_leftovers;
};

} // namespace tarn::helper
