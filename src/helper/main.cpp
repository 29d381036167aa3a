// tarn-helper: the only code that runs as root. It takes nothing from its
// caller but the subcommand and, for "up", the configuration on standard input.

#include "BoundedInput.h"
#include "HelperProtocol.h"
#include "RootOnlyFile.h"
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

int up()
{
    const std::optional<std::string> input = readAtMost(STDIN_FILENO, maxConfigBytes);
    if (!input)
        return refuse("configuration: larger than 8 KiB or unreadable");
    const auto parsed = parseTunnelConfig(*input);
    if (const auto *refusal = std::get_if<ConfigRefusal>(&parsed))
        return refuse(refusal->message());
    const std::string canonical = renderTunnelConfig(std::get<TunnelConfig>(parsed));
    if (auto problem = writeRootOnlyFile(runDirectory, configName, canonical))
        return fail(*problem);
    return runWgQuick("up", configPath);
}

int down()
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
    return fail("usage: tarn-helper up|down");
}
