/*
 * Turns a lockdown marker into text and back, and copies what it permits into the exceptions a
 * ruleset is rendered from. Parsing makes one pass with a single index, in a fixed order: header,
 * service lines, user line, LAN line. Whatever is left after that refuses the whole text.
 * Rendering writes the same order but checks nothing, so a marker without a service or a user
 * gives text that the parser refuses.
 */
#include "LockdownMarker.h"

#include "TunnelConfigGrammar.h"

#include <algorithm>
#include <charconv>
#include <sys/socket.h>
#include <variant>

namespace killswitch {

namespace {

    constexpr std::string_view header = "tarn lockdown 2";
    constexpr std::string_view callerChosenHeader = "tarn lockdown 1";
    constexpr std::string_view servicePrefix = "service ";
    constexpr std::string_view userPrefix = "user ";
    constexpr std::string_view lanLine = "lan allow";

    // Each line has to end in a newline, so a text cut off in its last line is refused as a whole.
    // The views point into the caller's text and last only as long as it does.
    std::optional<std::vector<std::string_view>> splitLines(std::string_view text)
    {
        std::vector<std::string_view> lines;
        while (!text.empty()) {
            const std::size_t end = text.find('\n');
            if (end == std::string_view::npos)
                return std::nullopt;
            lines.push_back(text.substr(0, end));
            text.remove_prefix(end + 1);
        }
        return lines;
    }

    std::optional<ServiceAddress> parseServiceAddress(std::string_view text)
    {
        const std::optional<tarn::helper::Endpoint> endpoint = tarn::helper::parseEndpointText(text);
        if (!endpoint || endpoint->port == 0)
            return std::nullopt;
        // Null when the host is not an address, so a host name is refused here.
        const auto *address = std::get_if<tarn::helper::IpAddress>(&endpoint->host);
        // An IPv6 address only in brackets: "2001:db8::10:443" is an address too.
        if (address == nullptr || (address->family == AF_INET6) != text.starts_with('['))
            return std::nullopt;
        // The text is written anew from the parsed address, so two spellings of one address
        // compare equal in the duplicate check.
        return ServiceAddress { address->family == AF_INET6, tarn::helper::addressText(*address), endpoint->port };
    }

    std::string serviceText(const ServiceAddress &service)
    {
        const std::string address = service.ipv6 ? "[" + service.address + "]" : service.address;
        return address + ":" + std::to_string(service.port);
    }

    std::optional<std::uint32_t> parseUser(std::string_view digits)
    {
        // Ten digits is the length of 4294967295, the largest value that fits; from_chars reports
        // 4294967296 as out of range. "0" passes, but "007" does not, which leaves each user one
        // spelling.
        if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == '0'))
            return std::nullopt;
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // from_chars stops at the first character that is no digit, so "12x" is caught by the end
        // pointer and not by the error.
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    }

} // namespace

std::string renderLockdownMarker(const LockdownMarker &marker)
{
    std::string text = std::string(header) + "\n";
    for (const ServiceAddress &service : marker.service)
        text += std::string(servicePrefix) + serviceText(service) + "\n";
    if (marker.user)
        text += std::string(userPrefix) + std::to_string(*marker.user) + "\n";
    if (marker.lanAllowed)
        text += std::string(lanLine) + "\n";
    return text;
}

std::optional<LockdownMarker> parseLockdownMarker(std::string_view text)
{
    const auto lines = splitLines(text);
    if (!lines || lines->empty() || (lines->front() != header && lines->front() != callerChosenHeader))
        return std::nullopt;
    const bool callerChosen = lines->front() == callerChosenHeader;
    LockdownMarker marker;
    std::size_t i = 1;
    for (; i < lines->size() && (*lines)[i].starts_with(servicePrefix); ++i) {
        const std::optional<ServiceAddress> address = parseServiceAddress((*lines)[i].substr(servicePrefix.size()));
        if (!address || std::find(marker.service.begin(), marker.service.end(), *address) != marker.service.end())
            return std::nullopt;
        marker.service.push_back(*address);
    }
    // The loop takes service lines without a limit; the bound of one to eight is applied here.
    if (marker.service.empty() || marker.service.size() > maxLockdownAddresses)
        return std::nullopt;
    if (i < lines->size() && (*lines)[i].starts_with(userPrefix)) {
        marker.user = parseUser((*lines)[i].substr(userPrefix.size()));
        if (!marker.user)
            return std::nullopt;
        ++i;
    }
    // Only after the user line, which the first format may lack.
    if (!callerChosen && marker.user && i < lines->size() && (*lines)[i] == lanLine) {
        marker.lanAllowed = true;
        ++i;
    }
    if (i != lines->size() || (!callerChosen && !marker.user))
        return std::nullopt;
    // Cleared only after every check, so a first-format marker with a malformed address is still
    // refused.
    if (callerChosen)
        marker.service.clear();
    return marker;
}

void addLockdownExceptions(Exceptions &exceptions, const LockdownMarker &marker)
{
    // Both lockdown lists are replaced, not extended. The marker's LAN choice is not carried over
    // here; exceptions.lan stays as the caller set it.
    exceptions.lockdownService = marker.service;
    exceptions.lockdownUsers = { 0 };
    // Root is already in the list: user 1000 gives { 0, 1000 }, while user 0 or no user gives { 0
    // }.
    if (marker.user && *marker.user != 0)
        exceptions.lockdownUsers.push_back(*marker.user);
}

} // namespace killswitch
