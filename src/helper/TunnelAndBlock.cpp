#include "TunnelAndBlock.h"

#include "HandshakeReading.h"
#include "HelperExit.h"
#include "HostResolver.h"
#include "LanChoice.h"
#include "RootOnlyFile.h"
#include "TunnelKeptRecord.h"
#include "UpstreamServers.h"

#include <algorithm>
#include <cstdio>
#include <sys/socket.h>

namespace tarn::helper {

namespace {

    bool heldBlockLetsLanThrough(const TunnelAndBlock::Setup &setup)
    {
        killswitch::KillSwitch::Setup held { .tools = setup.tools };
        held.stateDirectory = setup.runDirectory;
        return killswitch::KillSwitch(held).lanAllowed();
    }

} // namespace

TunnelAndBlock::TunnelAndBlock(Setup setup)
    : m_setup(std::move(setup))
    // wg-quick names the interface after the file.
    , m_configName(m_setup.interfaceName + ".conf")
    , m_configPath(m_setup.runDirectory + "/" + m_configName)
    , m_lockdown(killswitch::readLockdown(m_setup.lockdownDirectory))
    , m_identity({ m_setup.tools, m_setup.tools->pathOf("wg"), m_setup.interfaceName, m_setup.runDirectory,
                   m_setup.socketDirectory, m_setup.interfaceIndex })
    , m_lanAllowed(killswitch::lanAllowedFor(m_setup.askedLan, m_lockdown, heldBlockLetsLanThrough(m_setup),
                                             m_setup.invokingUser.value_or(0) == 0))
    , m_killSwitch(killSwitchSetup(!m_identity.oursUp()))
    , m_leftovers({ m_setup.tools, m_setup.interfaceName, m_setup.runDirectory, m_configName,
                    m_setup.interfaceOrderPath, m_setup.interfaceIndex })
{ }

StatusReport TunnelAndBlock::report() const
{
    StatusReport report;
    report.tunnelIndex = m_identity.oursUp();
    if (report.tunnelIndex)
        report.handshake = readHandshake(*m_setup.tools, m_setup.tools->pathOf("wg"), m_setup.interfaceName);
    report.block = m_killSwitch.state();
    report.dnsGuard = m_killSwitch.dnsGuardHeld();
    report.lockdown = m_lockdown.on();
    report.lanAllowed = m_killSwitch.lanAllowed();
    report.serviceAddresses = m_killSwitch.serviceAddresses();
    if (report.serviceAddresses.size() > maxServiceAddresses)
        report.serviceAddresses.resize(maxServiceAddresses);
    report.foreignInterfaces = m_identity.foreignInterfaces();
    return report;
}

int TunnelAndBlock::up(const TunnelConfig &config, bool killSwitch)
{
    const bool armed = killSwitch || m_lockdown.on();

    // wg-quick hands the DNS line to resolvconf only after the interface
    // and its routes are in place, and stops half way without it.
    if (!config.dns.empty() && m_setup.tools->pathOf("resolvconf").empty())
        return fail(std::string(noResolvconfMessage));

    const bool oursWasUp = m_identity.oursUp().has_value();
    if (!oursWasUp && m_identity.namePresent())
        return fail("Another WireGuard tunnel (" + m_setup.interfaceName + ") is up.");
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
    if (auto problem
        = killswitch::writeKeptRecord(m_setup.runDirectory, killswitch::keptInTunnel(config.addresses, config.dns)))
        return fail(*problem);
    const std::uint32_t mark = freeRoutingTable();
    if (armed) {
        if (const int status = keepLanInMarker(); status != 0)
            return status;
        // In before the tunnel and already accepting its mark, so nothing
        // leaves in the clear and the first handshake goes out; with the
        // tunnel up, lockdown adds nothing to the table.
        rebuildBlock(false);
        if (const killswitch::Outcome loaded = m_killSwitch.loadBlock(killswitch::Fwmark { mark }); !loaded.ok)
            return fail(loaded.message);
    } else if (const killswitch::Outcome released = m_killSwitch.release(); !released.ok) {
        return fail(released.message);
    } else if (const killswitch::Outcome guarded = m_killSwitch.guardDns(killswitch::Fwmark { mark }); !guarded.ok) {
        // DNS never leaves outside the tunnel, from its first moment on.
        return fail(guarded.message);
    }
    if (auto problem
        = writeRootOnlyFile(m_setup.runDirectory, m_configName, renderWgQuickFile(config, { endpoint, mark })))
        return fail(*problem);

    // A failed start leaves the block in place: only the user lifts it.
    if (const int status = runWgQuick("up"); status != 0) {
        // Locked down with no tunnel after all: the service's way back in.
        if (m_lockdown.on() && !m_identity.oursUp()) {
            rebuildBlock(true);
            loadBlockOrFail(killswitch::usualFwmark);
        }
        return status;
    }
    if (!m_identity.recordCurrent())
        return fail("the tunnel came up but cannot be recorded");
    if (armed)
        return adoptTunnelMark(mark);
    return 0;
}

int TunnelAndBlock::down()
{
    int status = 0;
    if (m_identity.oursUp()) {
        status = takeOursDown();
    } else {
        note("no tunnel of ours is up");
    }
    clearWhatTheTunnelLeft();
    // Locked down, the block stays without the tunnel (and its mark),
    // letting the service through again.
    if (m_lockdown.on()) {
        rebuildBlock(!m_identity.oursUp());
        if (const killswitch::Outcome loaded = m_killSwitch.loadBlock(killswitch::Fwmark { killswitch::usualFwmark });
            !loaded.ok)
            return fail(loaded.message);
        return status;
    }
    // The user asked for everything to go: the block goes whatever wg-quick found.
    if (const killswitch::Outcome released = m_killSwitch.release(); !released.ok)
        return fail(released.message);
    return status;
}

int TunnelAndBlock::downKeepingBlock()
{
    if (!m_identity.oursUp()) {
        note("no tunnel of ours is up");
        clearWhatTheTunnelLeft();
        return 0;
    }
    const int status = takeOursDown();
    clearWhatTheTunnelLeft();
    return status;
}

int TunnelAndBlock::release()
{
    if (m_lockdown.on()) {
        note("lockdown is on: the block stays");
        return arm();
    }
    if (!m_identity.oursUp())
        clearWhatTheTunnelLeft();
    if (const killswitch::Outcome released = m_killSwitch.release(); !released.ok)
        return fail(released.message);
    return 0;
}

int TunnelAndBlock::arm()
{
    if (const int status = keepLanInMarker(); status != 0)
        return status;
    rebuildBlock(!m_identity.oursUp());
    if (!m_identity.oursUp())
        return loadBlockOrFail(killswitch::usualFwmark);
    std::string failure;
    const std::optional<killswitch::Fwmark> mark = m_killSwitch.tunnelMark(failure);
    if (!mark)
        return loadBlockOrFail(killswitch::usualFwmark, failure);
    if (const killswitch::Outcome loaded = m_killSwitch.loadBlock(*mark); !loaded.ok)
        return fail(loaded.message);
    return 0;
}

int TunnelAndBlock::openService()
{
    const auto origin = m_setup.serviceOrigin();
    if (const auto *problem = std::get_if<std::string>(&origin))
        return fail(*problem);
    const auto &service = std::get<ServiceOrigin>(origin);
    if (m_killSwitch.state() != killswitch::Block::held)
        return fail("Kill switch: there is no block to open.");
    // Locked down for this user, the block already lets the service
    // through by root's earlier lookup: nothing to look up or open.
    if (lockdownLetsThrough(service, m_setup.invokingUser.value_or(0)))
        return 0;
    const auto resolved = lookUp(service.host, maxServiceAddresses);
    if (const auto *problem = std::get_if<std::string>(&resolved))
        return fail(*problem);
    killswitch::Opening opening;
    opening.user = m_setup.invokingUser.value_or(0);
    opening.port = service.port;
    opening.seconds = serviceOpeningSeconds;
    for (const IpAddress &address : std::get<std::vector<IpAddress>>(resolved))
        (address.family == AF_INET ? opening.ipv4 : opening.ipv6).push_back(addressText(address));
    if (const killswitch::Outcome opened = m_killSwitch.openService(opening); !opened.ok)
        return fail(opened.message);
    return 0;
}

int TunnelAndBlock::closeService()
{
    if (const killswitch::Outcome closed = m_killSwitch.closeService(); !closed.ok)
        return fail(closed.message);
    return 0;
}

// The service's addresses are root's own lookup, before anything changes.
// The marker first: should loading the table fail, the next boot (or verb)
// still holds the block.
int TunnelAndBlock::lockdownOn()
{
    const auto origin = m_setup.serviceOrigin();
    if (const auto *problem = std::get_if<std::string>(&origin))
        return fail("Lockdown: " + *problem);
    const auto &service = std::get<ServiceOrigin>(origin);
    const auto resolved = lookUp(service.host, killswitch::maxLockdownAddresses);
    if (const auto *problem = std::get_if<std::string>(&resolved))
        return fail("Lockdown: " + *problem);
    killswitch::LockdownMarker marker { {}, m_setup.invokingUser.value_or(0), m_lanAllowed };
    for (const IpAddress &address : std::get<std::vector<IpAddress>>(resolved))
        marker.service.push_back({ address.family == AF_INET6, addressText(address), service.port });
    if (auto problem = killswitch::writeLockdown(m_setup.lockdownDirectory, marker))
        return fail("Lockdown: " + *problem);
    m_lockdown = { killswitch::LockdownState::Kind::on, std::move(marker) };
    return arm();
}

// With a tunnel of ours up the block stays, now without the service's
// exceptions: whether it goes is the kill switch's business.
int TunnelAndBlock::lockdownOff()
{
    if (auto problem = killswitch::removeLockdown(m_setup.lockdownDirectory))
        return fail("Lockdown: " + *problem);
    m_lockdown = {};
    rebuildBlock(!m_identity.oursUp());
    if (m_identity.oursUp() && m_killSwitch.state() != killswitch::Block::off)
        return arm();
    return release();
}

int TunnelAndBlock::boot()
{
    if (!m_lockdown.on())
        return 0;
    if (m_lockdown.kind == killswitch::LockdownState::Kind::unreadable)
        note("the lockdown marker does not parse: the block holds with no exceptions");
    return arm();
}

int TunnelAndBlock::settleDnsGuard(int status)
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

void TunnelAndBlock::dropStaleDnsGuard()
{
    if (!m_identity.oursUp())
        m_killSwitch.unguardDns();
}

// The kill switch's setup: with no tunnel of ours up (or coming), what the
// lockdown lets through. A marker that does not parse lets nothing through.
killswitch::KillSwitch::Setup TunnelAndBlock::killSwitchSetup(bool withoutTunnel) const
{
    killswitch::KillSwitch::Setup setup { .tools = m_setup.tools };
    setup.tunnelInterface = m_setup.interfaceName;
    setup.stateDirectory = m_setup.runDirectory;
    setup.exceptions = m_setup.exceptions;
    setup.exceptions.lan = killswitch::lanSharing(m_lanAllowed, m_setup.runDirectory);
    if (withoutTunnel && m_lockdown.kind == killswitch::LockdownState::Kind::on)
        killswitch::addLockdownExceptions(setup.exceptions, m_lockdown.marker);
    return setup;
}

bool TunnelAndBlock::lockdownLetsThrough(const ServiceOrigin &service, std::uint32_t user) const
{
    const killswitch::LockdownMarker &marker = m_lockdown.marker;
    if (m_lockdown.kind != killswitch::LockdownState::Kind::on || m_identity.oursUp()
        || (user != 0 && marker.user != user))
        return false;
    return std::any_of(marker.service.begin(), marker.service.end(),
                       [&](const killswitch::ServiceAddress &address) { return address.port == service.port; });
}

void TunnelAndBlock::rebuildBlock(bool withoutTunnel)
{
    m_killSwitch = killswitch::KillSwitch(killSwitchSetup(withoutTunnel));
}

// A name looked up by root. Behind a held block with no tunnel of ours only
// this lookup may leave: DNS from root (and the system resolver's user) to
// the configured upstream servers, shut again at once whatever the outcome.
// With our tunnel up it goes the tunnel's way, as all DNS does.
std::variant<std::vector<IpAddress>, std::string> TunnelAndBlock::lookUp(const Host &host, std::size_t limit)
{
    if (std::holds_alternative<IpAddress>(host) || m_killSwitch.state() != killswitch::Block::held
        || m_identity.oursUp())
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

// Once no interface of our name is left, whatever wg-quick's up made for it
// goes too, whether its down ran or not.
void TunnelAndBlock::clearWhatTheTunnelLeft()
{
    if (m_identity.namePresent())
        return;
    m_identity.forget();
    m_leftovers.clear();
    // Read by the clearing above; with no tunnel, a copy of its private key is only a leftover.
    removeRootOnlyFile(m_setup.runDirectory, m_configName);
}

int TunnelAndBlock::takeOursDown()
{
    if (const int status = runWgQuick("down"); status != 0)
        return status;
    m_identity.forget();
    // A userspace tunnel's process leaves a moment after its interface, and
    // takes its control socket with it: a new tunnel of the same name started
    // before then would lose its socket to the old one.
    m_identity.waitUntilGone(m_setup.tunnelGoneWait);
    return 0;
}

int TunnelAndBlock::runWgQuick(const char *verb)
{
    const std::string wgQuick = m_setup.tools->pathOf("wg-quick");
    if (wgQuick.empty())
        return fail("wg-quick is not installed");
    const ToolResult result = m_setup.tools->run(wgQuick, { verb, m_configPath });
    relayOutput(result);
    if (!result.error.empty())
        return fail(result.error);
    return result.exitCode;
}

// The routing table (and so the mark) wg-quick would pick for a full tunnel:
// the first from 51820 that holds no route.
std::uint32_t TunnelAndBlock::freeRoutingTable() const
{
    const std::string ip = m_setup.tools->pathOf("ip");
    for (std::uint32_t table = killswitch::usualFwmark; !ip.empty() && table < killswitch::usualFwmark + 1000;
         ++table) {
        const std::string number = std::to_string(table);
        const ToolResult v4 = m_setup.tools->run(ip, { "-4", "route", "show", "table", number });
        const ToolResult v6 = m_setup.tools->run(ip, { "-6", "route", "show", "table", number });
        if (v4.out.empty() && v6.out.empty())
            return table;
    }
    return killswitch::usualFwmark;
}

int TunnelAndBlock::adoptTunnelMark(std::uint32_t expected)
{
    std::string failure;
    const std::optional<killswitch::Fwmark> mark = m_killSwitch.tunnelMark(failure);
    if (!mark)
        return fail(failure);
    if (mark->value == expected)
        return 0;
    if (const killswitch::Outcome loaded = m_killSwitch.loadBlock(*mark); !loaded.ok)
        return fail(loaded.message);
    return 0;
}

// A request's word on the local network, made under lockdown, is the
// marker's too, so the boot load lets through what the block does now.
int TunnelAndBlock::keepLanInMarker()
{
    if (!m_setup.askedLan || m_lockdown.kind != killswitch::LockdownState::Kind::on
        || m_lockdown.marker.lanAllowed == m_lanAllowed)
        return 0;
    killswitch::LockdownMarker marker = m_lockdown.marker;
    marker.lanAllowed = m_lanAllowed;
    if (auto problem = killswitch::writeLockdown(m_setup.lockdownDirectory, marker))
        return fail("Lockdown: " + *problem);
    m_lockdown.marker = std::move(marker);
    return 0;
}

int TunnelAndBlock::loadBlockOrFail(std::uint32_t mark, const std::string &why)
{
    if (const killswitch::Outcome loaded = m_killSwitch.loadBlock(killswitch::Fwmark { mark }); !loaded.ok)
        return fail(loaded.message);
    return why.empty() ? 0 : fail(why);
}

} // namespace tarn::helper
