#include "KillSwitch.h"

#include "Ruleset.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace killswitch {

namespace {

    // The last non-empty line a tool printed, which is where nft and wg say why.
    std::string lastLine(const std::string &text)
    {
        std::size_t end = text.find_last_not_of(" \t\r\n");
        if (end == std::string::npos)
            return {};
        const std::size_t start = text.rfind('\n', end);
        return text.substr(start == std::string::npos ? 0 : start + 1,
                           end - (start == std::string::npos ? 0 : start + 1) + 1);
    }

    std::string toolFailure(const ToolResult &result)
    {
        if (!result.error.empty())
            return result.error;
        const std::string said = lastLine(result.err.empty() ? result.out : result.err);
        return said.empty() ? "exit " + std::to_string(result.exitCode) : said;
    }

} // namespace

KillSwitch::KillSwitch()
    : KillSwitch(Setup())
{ }

KillSwitch::KillSwitch(Setup setup)
    : m_setup(std::move(setup))
{ }

// The marker is written before the table goes in and removed after it is
// gone, so where there is no marker there is no table, and a release needs no nft.
Outcome KillSwitch::hold(const Fwmark &acceptedMark)
{
    const bool heldBefore = markerPresent();
    if (Outcome marked = setMarker(true); !marked.ok)
        return marked;
    Outcome outcome = load(renderRuleset(acceptedMark, m_setup.tunnelInterface), "load");
    // nft loads a file whole or not at all: a failure left whatever was there.
    if (!outcome.ok && !heldBefore)
        setMarker(false);
    return outcome;
}

Outcome KillSwitch::adoptTunnelMark()
{
    std::string failure;
    const std::optional<Fwmark> mark = tunnelMark(failure);
    if (!mark)
        return Outcome::failure(failure);
    return hold(*mark);
}

Outcome KillSwitch::release()
{
    if (!markerPresent())
        return Outcome {};
    Outcome outcome = load(renderRemoval(), "remove");
    if (!outcome.ok)
        return outcome;
    return setMarker(false);
}

std::optional<Fwmark> KillSwitch::tunnelMark(std::string &failure) const
{
    if (m_setup.wg.empty()) {
        failure = "Kill switch: wg is not installed.";
        return std::nullopt;
    }
    const ToolResult result = runTool(m_setup.wg, { "show", m_setup.tunnelInterface, "fwmark" });
    if (!result.succeeded()) {
        failure = "Kill switch: cannot read the tunnel's firewall mark: " + toolFailure(result);
        return std::nullopt;
    }
    std::optional<Fwmark> mark = parseFwmark(result.out);
    if (!mark)
        failure = "Kill switch: wg printed an unexpected firewall mark.";
    return mark;
}

Outcome KillSwitch::load(const std::string &ruleset, const std::string &action)
{
    if (m_setup.nft.empty())
        return Outcome::failure("Kill switch: nft is not installed (package nftables).");
    const ToolResult result = runTool(m_setup.nft, { "-f", "-" }, ruleset);
    if (!result.succeeded())
        return Outcome::failure("Kill switch: cannot " + action + " the firewall table: " + toolFailure(result));
    return Outcome {};
}

bool KillSwitch::markerPresent() const
{
    struct stat status {
    };
    return ::lstat(m_setup.markerPath.c_str(), &status) == 0 || errno != ENOENT;
}

Outcome KillSwitch::setMarker(bool held)
{
    if (!held) {
        if (::unlink(m_setup.markerPath.c_str()) != 0 && errno != ENOENT)
            return Outcome::failure("Kill switch: cannot remove " + m_setup.markerPath + ": " + std::strerror(errno));
        return Outcome {};
    }
    // Never through a link someone left in its place.
    const int fd = ::open(m_setup.markerPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return Outcome::failure("Kill switch: cannot write " + m_setup.markerPath + ": " + std::strerror(errno));
    ::fchmod(fd, 0644);
    ::close(fd);
    return Outcome {};
}

} // namespace killswitch
