#pragma once

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

// What the app and the root helper agree on: how the helper is called, what
// its exit statuses mean, and the status report it prints on standard output
// after every verb. Plain C++ so that both sides read the same words.
namespace tarn::helper {

// The verbs, each the helper's first argument; up takes the kill switch after
// it, and up, arm and lockdown-on the LAN choice last (see LanSharing).
inline constexpr std::string_view verbUp = "up"; // the configuration on standard input
// up's second argument, the user's kill switch: armed, the block goes in
// before the tunnel and stays should the tunnel drop; unarmed, no block.
inline constexpr std::string_view upArmed = "armed";
inline constexpr std::string_view upUnarmed = "unarmed";
inline constexpr std::string_view verbDown = "down"; // our tunnel down, the block lifted (kept while locked down)
inline constexpr std::string_view verbHold = "hold"; // our tunnel down, the block kept as it is
inline constexpr std::string_view verbRelease = "release"; // the block lifted (kept while locked down), the tunnel kept
inline constexpr std::string_view verbArm = "arm"; // the block loaded now
inline constexpr std::string_view verbStatus = "status"; // reads and changes nothing
// Nothing on standard input: the service the helper's own configuration
// names reachable through the held block for a while, over TCP to the
// origin's port, for the calling user only.
inline constexpr std::string_view verbOpenService = "open-service";
inline constexpr std::string_view verbCloseService = "close-service";
// Nothing on standard input: the block held whether or not a tunnel is up,
// from now and from every boot; while no tunnel of ours is up it lets the
// calling user (and root) reach the service's addresses, as the helper looks
// them up itself, on the origin's port.
inline constexpr std::string_view verbLockdownOn = "lockdown-on";
// The marker removed and the block lifted unless a tunnel of ours is up. A
// polkit action of its own asks for an administrator.
inline constexpr std::string_view verbLockdownOff = "lockdown-off";
// What the boot unit runs: the block loaded when the marker is there (a
// marker that does not parse loads the block without exceptions), nothing
// otherwise.
inline constexpr std::string_view verbBoot = "boot";
// One line on standard input: "start <pid>" moves the caller's own process
// (and so everything it starts) outside the tunnel, "stop <pid>" puts the
// excluded program that process belongs to back, "sweep" removes the empty
// cgroups of programs that have ended.
inline constexpr std::string_view verbExclude = "exclude";
// Where excluded programs live: one cgroup per program under
// <root>/<name>/<uid>/, on the unified hierarchy that nft resolves paths in.
inline constexpr std::string_view excludedCgroupRoot = "/sys/fs/cgroup";
inline constexpr std::string_view excludedCgroupName = "tarn-excluded";

// The one argument after the verb, for the verbs that load the block from a
// request (up, arm, lockdown-on): whether it lets the local network through.
// Absent, the local network stays shut. Under lockdown the choice is also
// the marker's, so the boot load keeps it. The polkit actions match the verb
// alone: the argument asks for no other password than the verb does.
enum class LanSharing { blocked, allowed };
inline constexpr std::string_view lanAllowedArgument = "lan=allow";
inline constexpr std::string_view lanBlockedArgument = "lan=block";

inline bool takesLanArgument(std::string_view verb)
{
    return verb == verbUp || verb == verbArm || verb == verbLockdownOn;
}

inline std::string_view lanArgument(LanSharing lan)
{
    return lan == LanSharing::allowed ? lanAllowedArgument : lanBlockedArgument;
}

inline std::optional<LanSharing> parseLanArgument(std::string_view word)
{
    if (word == lanAllowedArgument)
        return LanSharing::allowed;
    if (word == lanBlockedArgument)
        return LanSharing::blocked;
    return std::nullopt;
}

// The helper's refusal of its input: this exit status, and one line on
// standard error that starts with refusalPrefix and says why.
inline constexpr int refusalExitStatus = 2;
inline constexpr std::string_view refusalPrefix = "tarn-helper: refused: ";
// The helper's own failures (not root, cannot write its file) exit with this;
// a failing wg-quick's own status passes through.
inline constexpr int failureExitStatus = 1;

// Why `up` fails before changing anything on a machine whose tool folders
// hold no resolvconf while the configuration has DNS servers.
inline constexpr std::string_view noResolvconfMessage
    = "DNS for the tunnel needs resolvconf: install openresolv or systemd-resolved.";

// The interface the helper brings up; no other tool picks this name on its own.
inline constexpr std::string_view tunnelInterface = "tarn0";
// The root-only directory of the helper's files and its lock.
inline constexpr std::string_view runDirectory = "/run/tarn";
// The root-only directory that keeps the lockdown marker across reboots.
inline constexpr std::string_view stateDirectory = "/var/lib/tarn";
inline constexpr std::string_view lockdownMarkerName = "lockdown";
// How long an opening for the service lasts when nobody closes it.
inline constexpr int serviceOpeningSeconds = 60;

// The system's tool folders, searched in this order: all the helper ever
// searches and runs its tools with, and where the app looks for wg-quick and wg.
inline constexpr std::array<std::string_view, 4> systemToolDirectories = { "/usr/sbin", "/usr/bin", "/sbin", "/bin" };

// The machine as the helper finds it, printed after every verb:
//   tunnel up <index> | tunnel down
//   handshake <seconds> | handshake never   (only while our tunnel is up)
//   keepalive <seconds>        (only while our tunnel is up with one configured)
//   block held | block missing | block off
//   dns held                   (only while the DNS guard is loaded as the
//                               helper loaded it: no DNS outside the tunnel)
//   lockdown on                (only while the lockdown marker exists)
//   lan allowed                (only while the held block lets the local
//                               network through)
//   service <address>          (once per address of the service the block
//                               lets through now: lockdown's or an opening's;
//                               IPv6 without brackets, at most eight)
//   foreign <interface>        (once per WireGuard interface that is not ours)
struct StatusReport {
    enum class Block {
        off, // nothing asked for
        held, // the table is loaded exactly as the helper loaded it
        missing, // asked for, but the table is gone or changed behind our back
    };

    // What WireGuard knows of the server's answers, while our tunnel is up.
    struct Handshake {
        // Since the latest completed handshake; absent when there has been none.
        std::optional<unsigned> secondsAgo;
        // The persistent keepalive's interval; absent when it is off.
        std::optional<unsigned> keepaliveSeconds;
        friend bool operator==(const Handshake &, const Handshake &) = default;
    };

    // Index of our interface while it is up and still ours.
    std::optional<unsigned> tunnelIndex;
    // Absent when the tunnel is down or WireGuard could not be read.
    std::optional<Handshake> handshake;
    Block block = Block::off;
    // The helper's DNS guard (kept while our tunnel is up without the block)
    // is loaded exactly as the helper loaded it.
    bool dnsGuard = false;
    // The lockdown marker exists: the block is meant to hold without a tunnel.
    bool lockdown = false;
    // The held block lets the local network through.
    bool lanAllowed = false;
    // Canonical address texts, for the app to reach the service by.
    std::vector<std::string> serviceAddresses;
    std::vector<std::string> foreignInterfaces;

    bool tunnelUp() const { return tunnelIndex.has_value(); }
    friend bool operator==(const StatusReport &, const StatusReport &) = default;
};

inline constexpr std::size_t maxForeignInterfaces = 16;
inline constexpr std::size_t maxServiceAddresses = 8;

// The kill switch as up's second argument names it; nothing for any other word.
inline std::optional<bool> parseUpArming(std::string_view word)
{
    if (word == upArmed)
        return true;
    if (word == upUnarmed)
        return false;
    return std::nullopt;
}

namespace detail {

    inline bool isInterfaceName(std::string_view name)
    {
        // What the kernel takes (at most 15 bytes), printable and without spaces or slashes.
        if (name.empty() || name.size() > 15)
            return false;
        for (const char c : name) {
            if (c <= ' ' || c > '~' || c == '/')
                return false;
        }
        return true;
    }

    inline std::optional<unsigned> parseIndex(std::string_view digits)
    {
        if (digits.empty() || digits.size() > 9 || digits.front() == '0')
            return std::nullopt;
        unsigned value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return value;
    }

    // An IPv4 or IPv6 address in the one form inet_ntop writes it.
    inline bool isCanonicalAddress(std::string_view text)
    {
        if (text.empty() || text.size() >= INET6_ADDRSTRLEN)
            return false;
        const std::string copy(text);
        unsigned char bytes[16];
        char canonical[INET6_ADDRSTRLEN] = {};
        for (const int family : { AF_INET, AF_INET6 }) {
            if (::inet_pton(family, copy.c_str(), bytes) == 1)
                return ::inet_ntop(family, bytes, canonical, sizeof canonical) != nullptr && copy == canonical;
        }
        return false;
    }

    // Zero or more, without leading zeros.
    inline std::optional<unsigned> parseCount(std::string_view digits)
    {
        if (digits == "0")
            return 0U;
        return parseIndex(digits);
    }

} // namespace detail

inline std::string renderStatusReport(const StatusReport &report)
{
    std::string text = report.tunnelIndex ? "tunnel up " + std::to_string(*report.tunnelIndex) + "\n" : "tunnel down\n";
    if (report.tunnelIndex && report.handshake) {
        const StatusReport::Handshake &handshake = *report.handshake;
        text
            += handshake.secondsAgo ? "handshake " + std::to_string(*handshake.secondsAgo) + "\n" : "handshake never\n";
        if (handshake.keepaliveSeconds)
            text += "keepalive " + std::to_string(*handshake.keepaliveSeconds) + "\n";
    }
    switch (report.block) {
    case StatusReport::Block::off:
        text += "block off\n";
        break;
    case StatusReport::Block::held:
        text += "block held\n";
        break;
    case StatusReport::Block::missing:
        text += "block missing\n";
        break;
    }
    if (report.dnsGuard)
        text += "dns held\n";
    if (report.lockdown)
        text += "lockdown on\n";
    if (report.lanAllowed)
        text += "lan allowed\n";
    for (const std::string &address : report.serviceAddresses)
        text += "service " + address + "\n";
    for (const std::string &name : report.foreignInterfaces)
        text += "foreign " + name + "\n";
    return text;
}

// The report as rendered above, refused whole when any line does not fit:
// the tunnel line, the handshake lines when the tunnel is up and there are
// any, the block line, the DNS guard's, the lockdown and the LAN line when
// there are ones, the service's addresses, then the foreign interfaces.
inline std::optional<StatusReport> parseStatusReport(std::string_view text)
{
    StatusReport report;
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    if (lines.size() < 2 || lines.size() > 7 + maxServiceAddresses + maxForeignInterfaces)
        return std::nullopt;
    constexpr std::string_view tunnelUp = "tunnel up ";
    if (lines[0].starts_with(tunnelUp)) {
        report.tunnelIndex = detail::parseIndex(lines[0].substr(tunnelUp.size()));
        if (!report.tunnelIndex)
            return std::nullopt;
    } else if (lines[0] != "tunnel down") {
        return std::nullopt;
    }
    std::size_t next = 1;
    constexpr std::string_view handshake = "handshake ";
    if (report.tunnelIndex && lines[next].starts_with(handshake)) {
        const std::string_view age = lines[next].substr(handshake.size());
        StatusReport::Handshake facts;
        if (age != "never") {
            facts.secondsAgo = detail::parseCount(age);
            if (!facts.secondsAgo)
                return std::nullopt;
        }
        ++next;
        constexpr std::string_view keepalive = "keepalive ";
        if (next < lines.size() && lines[next].starts_with(keepalive)) {
            facts.keepaliveSeconds = detail::parseIndex(lines[next].substr(keepalive.size()));
            if (!facts.keepaliveSeconds)
                return std::nullopt;
            ++next;
        }
        report.handshake = facts;
    }
    if (next >= lines.size())
        return std::nullopt;
    if (lines[next] == "block held")
        report.block = StatusReport::Block::held;
    else if (lines[next] == "block missing")
        report.block = StatusReport::Block::missing;
    else if (lines[next] != "block off")
        return std::nullopt;
    ++next;
    if (next < lines.size() && lines[next] == "dns held") {
        report.dnsGuard = true;
        ++next;
    }
    if (next < lines.size() && lines[next] == "lockdown on") {
        report.lockdown = true;
        ++next;
    }
    if (next < lines.size() && lines[next] == "lan allowed") {
        report.lanAllowed = true;
        ++next;
    }
    constexpr std::string_view service = "service ";
    for (; next < lines.size() && lines[next].starts_with(service); ++next) {
        const std::string_view address = lines[next].substr(service.size());
        if (!detail::isCanonicalAddress(address) || report.serviceAddresses.size() == maxServiceAddresses
            || std::find(report.serviceAddresses.begin(), report.serviceAddresses.end(), address)
                != report.serviceAddresses.end())
            return std::nullopt;
        report.serviceAddresses.emplace_back(address);
    }
    if (lines.size() - next > maxForeignInterfaces)
        return std::nullopt;
    constexpr std::string_view foreign = "foreign ";
    for (std::size_t i = next; i < lines.size(); ++i) {
        const std::string_view name = lines[i].substr(lines[i].starts_with(foreign) ? foreign.size() : 0);
        if (!lines[i].starts_with(foreign) || !detail::isInterfaceName(name))
            return std::nullopt;
        report.foreignInterfaces.emplace_back(name);
    }
    return report;
}

} // namespace tarn::helper
