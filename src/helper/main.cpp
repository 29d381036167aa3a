// tarn-helper: the only code that runs as root. It takes nothing from its
// caller but the verb and, for some verbs, a few bytes on standard input, and
// after every verb prints what it finds on standard output.

#include "BoundedInput.h"
#include "HandshakeReading.h"
#include "HelperLock.h"
#include "HelperProtocol.h"
#include "HostResolver.h"
#include "KillSwitch.h"
#include "Lockdown.h"
#include "ProcessRun.h"
#include "RootOnlyFile.h"
#include "TunnelConfigGrammar.h"
#include "TunnelIdentity.h"
#include "TunnelLeftovers.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

namespace {

using namespace tarn::helper;

const std::string directory(runDirectory);
const std::string lockdownDirectory(stateDirectory);
const std::string interfaceName(tunnelInterface);
// wg-quick names the interface after the file.
const std::string configName = interfaceName + ".conf";
const std::string configPath = directory + "/" + configName;
constexpr std::size_t maxServiceLine = 300;
constexpr std::size_t maxServiceAddresses = 8;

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

// The kill switch's setup with what the lockdown lets through, if it is on.
killswitch::KillSwitch::Setup killSwitchSetup(const killswitch::LockdownState &lockdown)
{
    killswitch::KillSwitch::Setup setup;
    if (lockdown.kind != killswitch::LockdownState::Kind::on)
        return setup;
    // Root's own lookups (the helper's) go through an opening when needed;
    // for good, only the system resolver and the user who locked down may ask.
    std::vector<std::uint32_t> resolvers;
    std::copy_if(setup.resolvingUsers.begin(), setup.resolvingUsers.end(), std::back_inserter(resolvers),
                 [](std::uint32_t user) { return user != 0; });
    killswitch::addLockdownExceptions(setup.exceptions, lockdown.marker, resolvers);
    return setup;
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

class Machine
{
public:
    Machine()
        : m_lockdown(killswitch::readLockdown(lockdownDirectory))
        , m_killSwitch(killSwitchSetup(m_lockdown))
        , m_identity({ findTool("wg"), interfaceName, directory })
        , m_leftovers({ interfaceName, directory, configName })
    { }

    StatusReport report() const
    {
        StatusReport report;
        report.tunnelIndex = m_identity.oursUp();
        if (report.tunnelIndex)
            report.handshake = readHandshake(findTool("wg"), interfaceName);
        report.block = m_killSwitch.state();
        report.lockdown = m_lockdown.on();
        report.foreignInterfaces = m_identity.foreignInterfaces();
        return report;
    }

    int up(const TunnelConfig &config)
    {
        const bool armed = config.header == ConfigHeader::killSwitchArmed || m_lockdown.on();

        // wg-quick hands the DNS line to resolvconf only after the interface
        // and its routes are in place, and stops half way without it.
        if (!config.dns.empty() && findTool("resolvconf").empty())
            return fail(std::string(noResolvconfMessage));

        const bool oursWasUp = m_identity.oursUp().has_value();
        if (!oursWasUp && m_identity.namePresent())
            return fail("Another WireGuard tunnel (" + interfaceName + ") is up.");
        // Looked up before anything changes: behind the block only a held
        // opening lets the lookup out, and wg must never have to look it up.
        const auto resolved = resolveHost(config.endpoint.host, 1);
        if (const auto *problem = std::get_if<std::string>(&resolved))
            return fail(*problem);
        const IpAddress endpoint = std::get<std::vector<IpAddress>>(resolved).front();

        if (oursWasUp) {
            if (const int status = takeOursDown(); status != 0)
                return status;
        }
        // Read from the last up's file, so before it is replaced.
        m_leftovers.clear();
        const std::uint32_t mark = freeRoutingTable();
        if (armed) {
            // In before the tunnel and already accepting its mark, so nothing
            // leaves in the clear and the first handshake goes out.
            if (const killswitch::Outcome held = m_killSwitch.hold(killswitch::Fwmark { mark }); !held.ok)
                return fail(held.message);
        } else if (const killswitch::Outcome released = m_killSwitch.release(); !released.ok) {
            return fail(released.message);
        }
        if (auto problem = writeRootOnlyFile(directory, configName, renderWgQuickFile(config, { endpoint, mark })))
            return fail(*problem);

        // A failed start leaves the block in place: only the user lifts it.
        if (const int status = runWgQuick("up"); status != 0)
            return status;
        if (!m_identity.recordCurrent())
            return fail("the tunnel came up but cannot be recorded");
        if (armed)
            return adoptTunnelMark(mark);
        return 0;
    }

    int down()
    {
        int status = 0;
        if (m_identity.oursUp()) {
            status = takeOursDown();
        } else {
            std::fputs("tarn-helper: no tunnel of ours is up\n", stderr);
        }
        clearWhatTheTunnelLeft();
        // Locked down, the block stays without the tunnel (and its mark).
        if (m_lockdown.on()) {
            if (const killswitch::Outcome held = m_killSwitch.hold(killswitch::Fwmark { killswitch::usualFwmark });
                !held.ok)
                return fail(held.message);
            return status;
        }
        // The user asked for everything to go: the block goes whatever wg-quick found.
        if (const killswitch::Outcome released = m_killSwitch.release(); !released.ok)
            return fail(released.message);
        return status;
    }

    // A reconnect behind the kill switch: the old tunnel goes, the block
    // stays exactly as it is, and the next up replaces both.
    int hold()
    {
        if (!m_identity.oursUp()) {
            std::fputs("tarn-helper: no tunnel of ours is up\n", stderr);
            clearWhatTheTunnelLeft();
            return 0;
        }
        const int status = takeOursDown();
        clearWhatTheTunnelLeft();
        return status;
    }

    int release()
    {
        if (m_lockdown.on()) {
            std::fputs("tarn-helper: lockdown is on: the block stays\n", stderr);
            return arm();
        }
        if (!m_identity.oursUp())
            clearWhatTheTunnelLeft();
        if (const killswitch::Outcome released = m_killSwitch.release(); !released.ok)
            return fail(released.message);
        return 0;
    }

    int arm()
    {
        if (!m_identity.oursUp())
            return holdOrFail(killswitch::usualFwmark);
        std::string failure;
        const std::optional<killswitch::Fwmark> mark = m_killSwitch.tunnelMark(failure);
        if (!mark)
            return holdOrFail(killswitch::usualFwmark, failure);
        if (const killswitch::Outcome held = m_killSwitch.hold(*mark); !held.ok)
            return fail(held.message);
        return 0;
    }

    int openService(const Endpoint &service)
    {
        killswitch::Opening opening;
        opening.port = service.port;
        opening.seconds = serviceOpeningSeconds;
        // DNS first, so that root can look the service up behind the block.
        if (const killswitch::Outcome opened = m_killSwitch.openService(opening); !opened.ok)
            return fail(opened.message);
        const auto resolved = resolveHost(service.host, maxServiceAddresses);
        if (const auto *problem = std::get_if<std::string>(&resolved))
            return fail(*problem);
        for (const IpAddress &address : std::get<std::vector<IpAddress>>(resolved))
            (address.family == AF_INET ? opening.ipv4 : opening.ipv6).push_back(addressText(address));
        if (const killswitch::Outcome opened = m_killSwitch.openService(opening); !opened.ok)
            return fail(opened.message);
        return 0;
    }

    int closeService()
    {
        if (const killswitch::Outcome closed = m_killSwitch.closeService(); !closed.ok)
            return fail(closed.message);
        return 0;
    }

    // The marker first: should loading the table fail, the next boot (or
    // verb) still holds the block.
    int lockdownOn(const std::vector<killswitch::ServiceAddress> &service)
    {
        killswitch::LockdownMarker marker { service, invokingUser() };
        if (auto problem = killswitch::writeLockdown(lockdownDirectory, marker))
            return fail("Lockdown: " + *problem);
        m_lockdown = { killswitch::LockdownState::Kind::on, std::move(marker) };
        m_killSwitch = killswitch::KillSwitch(killSwitchSetup(m_lockdown));
        return arm();
    }

    // With a tunnel of ours up the block stays, now without the service's
    // exceptions: whether it goes is the kill switch's business.
    int lockdownOff()
    {
        if (auto problem = killswitch::removeLockdown(lockdownDirectory))
            return fail("Lockdown: " + *problem);
        m_lockdown = {};
        m_killSwitch = killswitch::KillSwitch(killSwitchSetup(m_lockdown));
        if (m_identity.oursUp() && m_killSwitch.state() != killswitch::Block::off)
            return arm();
        return release();
    }

    int boot()
    {
        if (!m_lockdown.on())
            return 0;
        if (m_lockdown.kind == killswitch::LockdownState::Kind::unreadable)
            std::fputs("tarn-helper: the lockdown marker does not parse: the block holds with no exceptions\n", stderr);
        return arm();
    }

private:
    // Once no interface of our name is left, whatever wg-quick's up made
    // for it goes too, whether its down ran or not.
    void clearWhatTheTunnelLeft()
    {
        if (m_identity.namePresent())
            return;
        m_identity.forget();
        m_leftovers.clear();
    }

    int takeOursDown()
    {
        if (const int status = runWgQuick("down"); status != 0)
            return status;
        m_identity.forget();
        // A userspace tunnel's process leaves a moment after its interface,
        // and takes its control socket with it: a new tunnel of the same name
        // started before then would lose its socket to the old one.
        m_identity.waitUntilGone(std::chrono::seconds(5));
        return 0;
    }

    int runWgQuick(const char *verb)
    {
        const std::string wgQuick = findTool("wg-quick");
        if (wgQuick.empty())
            return fail("wg-quick is not installed");
        const ToolResult result = runTool(wgQuick, { verb, configPath });
        relayOutput(result);
        if (!result.error.empty())
            return fail(result.error);
        return result.exitCode;
    }

    // The routing table (and so the mark) wg-quick would pick for a full
    // tunnel: the first from 51820 that holds no route.
    static std::uint32_t freeRoutingTable()
    {
        const std::string ip = findTool("ip");
        for (std::uint32_t table = killswitch::usualFwmark; !ip.empty() && table < killswitch::usualFwmark + 1000;
             ++table) {
            const std::string number = std::to_string(table);
            const ToolResult v4 = runTool(ip, { "-4", "route", "show", "table", number });
            const ToolResult v6 = runTool(ip, { "-6", "route", "show", "table", number });
            if (v4.out.empty() && v6.out.empty())
                return table;
        }
        return killswitch::usualFwmark;
    }

    int adoptTunnelMark(std::uint32_t expected)
    {
        std::string failure;
        const std::optional<killswitch::Fwmark> mark = m_killSwitch.tunnelMark(failure);
        if (!mark)
            return fail(failure);
        if (mark->value == expected)
            return 0;
        if (const killswitch::Outcome held = m_killSwitch.hold(*mark); !held.ok)
            return fail(held.message);
        return 0;
    }

    int holdOrFail(std::uint32_t mark, const std::string &why = {})
    {
        if (const killswitch::Outcome held = m_killSwitch.hold(killswitch::Fwmark { mark }); !held.ok)
            return fail(held.message);
        return why.empty() ? 0 : fail(why);
    }

    killswitch::LockdownState m_lockdown;
    killswitch::KillSwitch m_killSwitch;
    TunnelIdentity m_identity;
    TunnelLeftovers m_leftovers;
};

// The configuration on standard input, refused whole (with the line to say
// why) unless it fits the grammar.
std::variant<TunnelConfig, int> readConfiguration()
{
    const std::optional<std::string> input = readAtMost(STDIN_FILENO, maxConfigBytes);
    if (!input)
        return refuse("configuration: larger than 8 KiB or unreadable");
    auto parsed = parseTunnelConfig(*input);
    if (const auto *refusal = std::get_if<ConfigRefusal>(&parsed))
        return refuse(refusal->message());
    return std::get<TunnelConfig>(std::move(parsed));
}

std::variant<std::vector<killswitch::ServiceAddress>, int> readLockdownService()
{
    const std::optional<std::string> input = readAtMost(STDIN_FILENO, killswitch::maxLockdownInput);
    if (!input)
        return refuse("lockdown: larger than 600 bytes or unreadable");
    std::optional<std::vector<killswitch::ServiceAddress>> service = killswitch::parseServiceAddresses(*input);
    if (!service)
        return refuse("lockdown: not one to eight lines of <address>:<port>");
    return std::move(*service);
}

std::variant<Endpoint, int> readService()
{
    const std::optional<std::string> input = readAtMost(STDIN_FILENO, maxServiceLine);
    if (!input || input->empty() || input->back() != '\n')
        return refuse("service: not one line");
    const std::optional<Endpoint> service = parseEndpointText(std::string_view(*input).substr(0, input->size() - 1));
    if (!service)
        return refuse("service: not a host and port");
    return *service;
}

int run(std::string_view verb)
{
    if (verb == verbStatus) {
        if (auto problem = lockRunDirectory(directory, false))
            return fail(*problem);
        return 0;
    }
    // Input is read and checked before the lock: a slow or refused caller holds nobody up.
    std::variant<TunnelConfig, int> config = 0;
    std::variant<Endpoint, int> service = 0;
    std::variant<std::vector<killswitch::ServiceAddress>, int> lockdownService = 0;
    if (verb == verbUp)
        config = readConfiguration();
    if (verb == verbOpenService)
        service = readService();
    if (verb == verbLockdownOn)
        lockdownService = readLockdownService();
    if (const int *refused = std::get_if<int>(&config); refused && *refused != 0)
        return *refused;
    if (const int *refused = std::get_if<int>(&service); refused && *refused != 0)
        return *refused;
    if (const int *refused = std::get_if<int>(&lockdownService); refused && *refused != 0)
        return *refused;

    if (auto problem = lockRunDirectory(directory, true))
        return fail(*problem);
    Machine machine;
    if (verb == verbUp)
        return machine.up(std::get<TunnelConfig>(config));
    if (verb == verbDown)
        return machine.down();
    if (verb == verbHold)
        return machine.hold();
    if (verb == verbRelease)
        return machine.release();
    if (verb == verbArm)
        return machine.arm();
    if (verb == verbOpenService)
        return machine.openService(std::get<Endpoint>(service));
    if (verb == verbLockdownOn)
        return machine.lockdownOn(std::get<std::vector<killswitch::ServiceAddress>>(lockdownService));
    if (verb == verbLockdownOff)
        return machine.lockdownOff();
    if (verb == verbBoot)
        return machine.boot();
    return machine.closeService();
}

bool isVerb(std::string_view word)
{
    for (const std::string_view verb : { verbUp, verbDown, verbHold, verbRelease, verbArm, verbStatus, verbOpenService,
                                         verbCloseService, verbLockdownOn, verbLockdownOff, verbBoot }) {
        if (word == verb)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (::geteuid() != 0)
        return fail("must run as root");
    resetProcess();
    const std::string_view verb = argc == 2 ? argv[1] : "";
    if (!isVerb(verb))
        return fail("usage: tarn-helper "
                    "up|down|hold|release|arm|status|open-service|close-service|lockdown-on|lockdown-off|boot");
    const int status = run(verb);
    // What the machine is now, whatever the verb did, for the caller to show.
    const std::string report = renderStatusReport(Machine().report());
    std::fputs(report.c_str(), stdout);
    return status;
}
