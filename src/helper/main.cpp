// tarn-helper: the only code that runs as root. It takes nothing from its
// caller but the verb and, for some verbs, a few bytes on standard input, and
// after every verb prints what it finds on standard output.

#include "BoundedInput.h"
#include "BuildConfig.h"
#include "ExcludedPrograms.h"
#include "HandshakeReading.h"
#include "HelperConfig.h"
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
#include "UpstreamServers.h"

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

// The kill switch's setup: with no tunnel of ours up (or coming), what the
// lockdown lets through. A marker that does not parse lets nothing through.
killswitch::KillSwitch::Setup killSwitchSetup(const killswitch::LockdownState &lockdown, bool withoutTunnel)
{
    killswitch::KillSwitch::Setup setup;
    if (withoutTunnel && lockdown.kind == killswitch::LockdownState::Kind::on)
        killswitch::addLockdownExceptions(setup.exceptions, lockdown.marker);
    return setup;
}

// The service as root's own configuration names it; never the caller's word.
std::variant<ServiceOrigin, std::string> serviceOrigin()
{
    return readHelperConfig(std::string(helperConfigDirectory), std::string(helperConfigName), tarn::build::apiOrigin);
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
        , m_identity({ findTool("wg"), interfaceName, directory })
        , m_killSwitch(killSwitchSetup(m_lockdown, !m_identity.oursUp()))
        , m_leftovers({ interfaceName, directory, configName })
    { }

    StatusReport report() const
    {
        StatusReport report;
        report.tunnelIndex = m_identity.oursUp();
        if (report.tunnelIndex)
            report.handshake = readHandshake(findTool("wg"), interfaceName);
        report.block = m_killSwitch.state();
        report.dnsGuard = m_killSwitch.dnsGuardHeld();
        report.lockdown = m_lockdown.on();
        report.serviceAddresses = m_killSwitch.serviceAddresses();
        if (report.serviceAddresses.size() > maxServiceAddresses)
            report.serviceAddresses.resize(maxServiceAddresses);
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
        // Looked up before anything changes (behind the block through root's
        // own way to the resolvers), so wg never has to look it up.
        const auto resolved = lookUp(config.endpoint.host, 1);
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
            // leaves in the clear and the first handshake goes out; with the
            // tunnel up, lockdown adds nothing to the table.
            rebuildBlock(false);
            if (const killswitch::Outcome held = m_killSwitch.hold(killswitch::Fwmark { mark }); !held.ok)
                return fail(held.message);
        } else if (const killswitch::Outcome released = m_killSwitch.release(); !released.ok) {
            return fail(released.message);
        } else if (const killswitch::Outcome guarded = m_killSwitch.guardDns(killswitch::Fwmark { mark });
                   !guarded.ok) {
            // DNS never leaves outside the tunnel, from its first moment on.
            return fail(guarded.message);
        }
        if (auto problem = writeRootOnlyFile(directory, configName, renderWgQuickFile(config, { endpoint, mark })))
            return fail(*problem);

        // A failed start leaves the block in place: only the user lifts it.
        if (const int status = runWgQuick("up"); status != 0) {
            // Locked down with no tunnel after all: the service's way back in.
            if (m_lockdown.on() && !m_identity.oursUp()) {
                rebuildBlock(true);
                holdOrFail(killswitch::usualFwmark);
            }
            return status;
        }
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
        // Locked down, the block stays without the tunnel (and its mark),
        // letting the service through again.
        if (m_lockdown.on()) {
            rebuildBlock(!m_identity.oursUp());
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
        rebuildBlock(!m_identity.oursUp());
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

    // The service reachable for the calling user alone, for a while.
    int openService()
    {
        const auto origin = serviceOrigin();
        if (const auto *problem = std::get_if<std::string>(&origin))
            return fail(*problem);
        const auto &service = std::get<ServiceOrigin>(origin);
        if (m_killSwitch.state() != killswitch::Block::held)
            return fail("Kill switch: there is no block to open.");
        const auto resolved = lookUp(service.host, maxServiceAddresses);
        if (const auto *problem = std::get_if<std::string>(&resolved))
            return fail(*problem);
        killswitch::Opening opening;
        opening.user = invokingUser().value_or(0);
        opening.port = service.port;
        opening.seconds = serviceOpeningSeconds;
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

    // The service's addresses are root's own lookup, before anything
    // changes. The marker first: should loading the table fail, the next
    // boot (or verb) still holds the block.
    int lockdownOn()
    {
        const auto origin = serviceOrigin();
        if (const auto *problem = std::get_if<std::string>(&origin))
            return fail("Lockdown: " + *problem);
        const auto &service = std::get<ServiceOrigin>(origin);
        const auto resolved = lookUp(service.host, killswitch::maxLockdownAddresses);
        if (const auto *problem = std::get_if<std::string>(&resolved))
            return fail("Lockdown: " + *problem);
        killswitch::LockdownMarker marker { {}, invokingUser().value_or(0) };
        for (const IpAddress &address : std::get<std::vector<IpAddress>>(resolved))
            marker.service.push_back({ address.family == AF_INET6, addressText(address), service.port });
        if (auto problem = killswitch::writeLockdown(lockdownDirectory, marker))
            return fail("Lockdown: " + *problem);
        m_lockdown = { killswitch::LockdownState::Kind::on, std::move(marker) };
        return arm();
    }

    // With a tunnel of ours up the block stays, now without the service's
    // exceptions: whether it goes is the kill switch's business.
    int lockdownOff()
    {
        if (auto problem = killswitch::removeLockdown(lockdownDirectory))
            return fail("Lockdown: " + *problem);
        m_lockdown = {};
        rebuildBlock(!m_identity.oursUp());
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

    // The DNS guard holds exactly while a tunnel of ours is up without the
    // kill switch's block (which rejects the same itself). Runs after every
    // verb; a verb's own failure is the one reported.
    int settleDnsGuard(int status)
    {
        const auto failed = [status](const std::string &message) { return status != 0 ? status : fail(message); };
        if (!m_identity.oursUp() || m_killSwitch.state() == killswitch::Block::held) {
            if (const killswitch::Outcome removed = m_killSwitch.unguardDns(); !removed.ok)
                return failed(removed.message);
            return status;
        }
        std::string failure;
        const std::optional<killswitch::Fwmark> mark = m_killSwitch.tunnelMark(failure);
        if (!mark)
            return failed(failure);
        if (const killswitch::Outcome guarded = m_killSwitch.guardDns(*mark); !guarded.ok)
            return failed(guarded.message);
        return status;
    }

    // A guard whose tunnel went by itself keeps nothing in a tunnel: it goes
    // (the only change a status run makes).
    void dropStaleDnsGuard()
    {
        if (!m_identity.oursUp())
            m_killSwitch.unguardDns();
    }

private:
    void rebuildBlock(bool withoutTunnel)
    {
        m_killSwitch = killswitch::KillSwitch(killSwitchSetup(m_lockdown, withoutTunnel));
    }

    // A name looked up by root. Behind a held block only this lookup may
    // leave: DNS from root (and the system resolver's user) to the
    // configured upstream servers, shut again at once whatever the outcome.
    std::variant<std::vector<IpAddress>, std::string> lookUp(const Host &host, std::size_t limit)
    {
        if (std::holds_alternative<IpAddress>(host) || m_killSwitch.state() != killswitch::Block::held)
            return resolveHost(host, limit);
        // Should the helper die mid-lookup, the servers leave the table by themselves.
        const int bound = int(resolveTimeout.count()) + 5;
        if (const killswitch::Outcome opened = m_killSwitch.openResolvers(upstreamServers(), bound); !opened.ok) {
            m_killSwitch.closeResolvers();
            return opened.message;
        }
        auto resolved = resolveHost(host, limit);
        if (const killswitch::Outcome closed = m_killSwitch.closeResolvers(); !closed.ok)
            return closed.message;
        return resolved;
    }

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
    TunnelIdentity m_identity;
    killswitch::KillSwitch m_killSwitch;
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

// Verbs that take no input refuse any: the service is root's to know.
int refuseAnyInput(std::string_view verb)
{
    if (::isatty(STDIN_FILENO) == 1)
        return 0;
    const std::optional<std::string> input = readAtMost(STDIN_FILENO, 0);
    if (!input)
        return refuse(std::string(verb) + ": takes nothing on standard input");
    return 0;
}

int runVerb(Machine &machine, std::string_view verb, const std::variant<TunnelConfig, int> &config)
{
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
        return machine.openService();
    if (verb == verbLockdownOn)
        return machine.lockdownOn();
    if (verb == verbLockdownOff)
        return machine.lockdownOff();
    if (verb == verbBoot)
        return machine.boot();
    return machine.closeService();
}

// The verb, under the lock it takes into lock.
int run(std::string_view verb, HelperLock &lock)
{
    if (verb == verbStatus) {
        if (auto problem = lock.take(directory, false))
            return fail(*problem);
        Machine().dropStaleDnsGuard();
        return 0;
    }
    if (verb == verbExclude)
        return killswitch::runExcludeVerb(lock, directory, invokingUser().value_or(0));
    // Input is read and checked before the lock: a slow or refused caller holds nobody up.
    std::variant<TunnelConfig, int> config = 0;
    if (verb == verbUp)
        config = readConfiguration();
    if (const int *refused = std::get_if<int>(&config); refused && *refused != 0)
        return *refused;
    if (verb == verbOpenService || verb == verbLockdownOn) {
        if (const int refused = refuseAnyInput(verb); refused != 0)
            return refused;
    }

    if (auto problem = lock.take(directory, true))
        return fail(*problem);
    Machine machine;
    const int status = machine.settleDnsGuard(runVerb(machine, verb, config));
    killswitch::keepExclusionMark();
    return status;
}

bool isVerb(std::string_view word)
{
    for (const std::string_view verb : { verbUp, verbDown, verbHold, verbRelease, verbArm, verbStatus, verbOpenService,
                                         verbCloseService, verbLockdownOn, verbLockdownOff, verbBoot, verbExclude }) {
        if (word == verb)
            return true;
    }
    return false;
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
    const std::string_view verb = argc == 2 ? argv[1] : "";
    if (!isVerb(verb))
        return fail("usage: tarn-helper "
                    "up|down|hold|release|arm|status|open-service|close-service|lockdown-on|lockdown-off|boot|exclude");
    HelperLock lock;
    const int status = run(verb, lock);
    // What the machine is now, whatever the verb did, for the caller to show:
    // read under the lock, printed after it.
    const std::string report = renderStatusReport(Machine().report());
    lock.release();
    std::fflush(stderr);
    std::fputs(report.c_str(), stdout);
    return status;
}
