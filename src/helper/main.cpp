// tarn-helper: the only code that runs as root. It takes nothing from its
// caller but the subcommand and, for "up", the configuration on standard input.

#include "BoundedInput.h"
#include "HelperProtocol.h"
#include "KillSwitch.h"
#include "RootOnlyFile.h"
#include "Ruleset.h"
#include "TunnelConfigGrammar.h"
#include "WgQuickRunner.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace {

using namespace tarn::helper;

const std::string runDirectory = "/run/tarn";
const std::string configName = "wg0.conf";
const std::string configPath = runDirectory + "/" + configName;

int fail(const std::string &message)
{
    std::fprintf(stderr, "tarn-helper: %s\n", message.c_str());
    return failureExitStatus;
}

int refuse(const std::string &message)
{
    std::fprintf(stderr, "%.*s%s\n", static_cast<int>(refusalPrefix.size()), refusalPrefix.data(), message.c_str());
    return refusalExitStatus;
}

// Nothing inherited beyond the three standard streams reaches wg-quick.
void resetProcess()
{
    ::umask(077);
    if (::chdir("/") != 0)
        std::perror("tarn-helper: chdir /");
    ::close_range(3, ~0U, 0);
}

// The table goes in before the tunnel, so nothing leaves in the clear while
// wg-quick works; once wg0 exists it says which mark its own packets carry.
int upBehindKillSwitch()
{
    killswitch::KillSwitch killSwitch;
    if (const killswitch::Outcome held = killSwitch.hold(killswitch::Fwmark { killswitch::usualFwmark }); !held.ok)
        return fail(held.message);
    const int status = runWgQuick("up", configPath);
    // A tunnel that is there (brought up now, or already) keeps the block;
    // a connect that failed outright must not leave the machine cut off.
    std::string noTunnel;
    if (!killSwitch.tunnelMark(noTunnel)) {
        if (const killswitch::Outcome released = killSwitch.release(); !released.ok)
            std::fprintf(stderr, "tarn-helper: %s\n", released.message.c_str());
        return status == 0 ? fail(noTunnel) : status;
    }
    if (const killswitch::Outcome adopted = killSwitch.adoptTunnelMark(); !adopted.ok)
        return fail(adopted.message);
    return status;
}

int up()
{
    const std::optional<std::string> input = readAtMost(STDIN_FILENO, maxConfigBytes);
    if (!input)
        return refuse("configuration: larger than 8 KiB or unreadable");
    const auto parsed = parseTunnelConfig(*input);
    if (const auto *refusal = std::get_if<ConfigRefusal>(&parsed))
        return refuse(refusal->message());
    const auto &config = std::get<TunnelConfig>(parsed);
    const std::string canonical = renderTunnelConfig(config);
    if (auto problem = writeRootOnlyFile(runDirectory, configName, canonical))
        return fail(*problem);
    if (config.header != ConfigHeader::killSwitchArmed) {
        // A block left by an earlier armed tunnel would cut this one off.
        if (const killswitch::Outcome released = killswitch::KillSwitch().release(); !released.ok)
            return fail(released.message);
        return runWgQuick("up", configPath);
    }
    return upBehindKillSwitch();
}

int takeTunnelDown()
{
    struct stat status {
    };
    if (::lstat(configPath.c_str(), &status) != 0) {
        // Nothing was brought up since boot: what wg-quick says of a missing interface.
        std::fputs("wg-quick: `wg0' is not a WireGuard interface\n", stderr);
        return 1;
    }
    if (auto problem = checkRootOnlyDirectory(runDirectory))
        return fail(*problem);
    if (!S_ISREG(status.st_mode))
        return fail(configPath + " is not a regular file");
    return runWgQuick("down", configPath);
}

// The block goes whatever wg-quick found: a dropped tunnel has nothing left to take down.
int down()
{
    const int status = takeTunnelDown();
    if (const killswitch::Outcome released = killswitch::KillSwitch().release(); !released.ok)
        return fail(released.message);
    return status;
}

int release()
{
    if (const killswitch::Outcome released = killswitch::KillSwitch().release(); !released.ok)
        return fail(released.message);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    if (::geteuid() != 0)
        return fail("must run as root");
    resetProcess();
    const std::string_view command = argc == 2 ? argv[1] : "";
    if (command == "up")
        return up();
    if (command == "down")
        return down();
    if (command == "release")
        return release();
    return fail("usage: tarn-helper up|down|release");
}
