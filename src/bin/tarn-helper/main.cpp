// tarn-helper: the only code that runs as root. It takes nothing from its
// caller but the verb (for up, with the kill switch as one word more), for
// some verbs the local network's word after it, and a few bytes on standard
// input, and after every verb prints what it finds on standard output.

#include "BuildConfig.h"
#include "ExcludedPrograms.h"
#include "HelperConfig.h"
#include "HelperExit.h"
#include "HelperLock.h"
#include "HelperProtocol.h"
#include "HelperVerbs.h"
#include "TunnelAndBlock.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using namespace tarn::helper;

const std::string directory(runDirectory);

// Nothing inherited beyond the three standard streams reaches wg-quick: no
// descriptors, no directory, no mask, and none of the caller's limits (a
// small file-size or CPU limit would stop a tool halfway through a change).
void resetProcess()
{
    ::umask(077);
    if (::chdir("/") != 0)
        std::perror("tarn-helper: chdir /");
    ::close_range(3, ~0U, 0);
    struct Limit {
        int resource;
        rlim_t soft;
        rlim_t hard;
    };
    constexpr rlim_t unlimited = RLIM_INFINITY;
    const Limit limits[] = {
        { RLIMIT_CPU, unlimited, unlimited },   { RLIMIT_FSIZE, unlimited, unlimited },
        { RLIMIT_DATA, unlimited, unlimited },  { RLIMIT_AS, unlimited, unlimited },
        { RLIMIT_STACK, 8 << 20, unlimited },   { RLIMIT_NOFILE, 1024, 4096 },
        { RLIMIT_NPROC, unlimited, unlimited }, { RLIMIT_CORE, 0, 0 },
    };
    for (const Limit &limit : limits) {
        const rlimit wanted { limit.soft, limit.hard };
        if (::setrlimit(limit.resource, &wanted) == 0)
            continue;
        // Without the right to raise a hard limit (a confined root), the
        // nearest is the soft limit raised to the hard one, or lowered to what is wanted.
        rlimit current {};
        if (::getrlimit(limit.resource, &current) != 0)
            continue;
        current.rlim_cur = std::min(current.rlim_max, limit.soft);
        ::setrlimit(limit.resource, &current);
    }
}

// The user pkexec ran us for (pkexec clears the environment and sets this
// itself); nothing when a root shell ran us directly.
std::optional<std::uint32_t> invokingUser()
{
    const char *text = std::getenv("PKEXEC_UID");
    if (text == nullptr)
        return std::nullopt;
    const std::string_view digits(text);
    std::uint32_t user = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), user);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return user;
}

// The real system, with the service as root's own configuration names it.
TunnelAndBlock::Setup systemSetup(std::optional<LanSharing> askedLan = std::nullopt)
{
    TunnelAndBlock::Setup setup;
    setup.askedLan = askedLan;
    setup.serviceOrigin = [] {
        return readHelperConfig(std::string(helperConfigDirectory), std::string(helperConfigName),
                                tarn::build::apiOrigin);
    };
    setup.invokingUser = invokingUser();
    return setup;
}

// The verb, under the lock it takes into lock. Input is read and checked
// before the lock: a slow or refused caller holds nobody up.
int run(const HelperCall &call, HelperLock &lock)
{
    // Its one line, the caller's uid, the cgroups and its own table.
    if (call.verb->name == verbExclude)
        return runExcludeVerb(lock, directory, invokingUser().value_or(0));
    std::variant<TunnelConfig, int> input = readVerbInput(*call.verb, STDIN_FILENO);
    if (const int *refused = std::get_if<int>(&input))
        return *refused;
    if (auto problem = lock.take(directory, call.verb->changes))
        return fail(*problem);
    TunnelAndBlock tunnel(systemSetup(call.lan));
    const int status = performVerb(*call.verb, tunnel, { std::get<TunnelConfig>(std::move(input)), call.killSwitch });
    if (call.verb->changes)
        keepExclusionMark();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    // Nothing reaches the caller's streams while the lock is held: a caller
    // that stops reading (a suspended terminal, a full pipe) would hold every
    // other helper run up. What the verb says waits in this buffer.
    static char saidBuffer[1 << 16];
    std::setvbuf(stderr, saidBuffer, _IOFBF, sizeof saidBuffer);
    if (::geteuid() != 0)
        return fail("must run as root");
    resetProcess();
    const std::vector<std::string_view> arguments(argc > 1 ? argv + 1 : argv, argc > 1 ? argv + argc : argv);
    const std::variant<HelperCall, HelperCallRefusal> parsed = parseHelperCall(arguments);
    if (const auto *refusal = std::get_if<HelperCallRefusal>(&parsed))
        return refusal->usage ? fail("usage: tarn-helper " + helperUsage()) : refuse(refusal->reason);
    HelperLock lock;
    const int status = run(std::get<HelperCall>(parsed), lock);
    // What the machine is now, whatever the verb did, for the caller to show:
    // read under the lock, printed after it.
    const std::string report = renderStatusReport(TunnelAndBlock(systemSetup()).report());
    lock.release();
    std::fflush(stderr);
    std::fputs(report.c_str(), stdout);
    return status;
}
