/*
 * Gets the age of the latest handshake and the keepalive interval from the text wg prints about an
 * interface. readHandshake runs wg and hands its output, with the current time, to parseWgDump,
 * which checks the counts of lines and fields before it reads a number. A tool that fails and a
 * text that does not fit both give nothing.
 */
#include "HandshakeReading.h"

#include "ProcessRun.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace tarn::helper {

namespace {

    // Empty parts are kept, so parts can be counted as fields: two tabs in a row enclose an empty
    // one. The parts are views and live no longer than the text.
    std::vector<std::string_view> split(std::string_view text, char separator)
    {
        std::vector<std::string_view> parts;
        while (true) {
            const std::size_t end = text.find(separator);
            parts.push_back(text.substr(0, end));
            if (end == std::string_view::npos)
                return parts;
            text.remove_prefix(end + 1);
        }
    }

    std::optional<std::uint64_t> number(std::string_view digits)
    {
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Nineteen digits always fit in 64 unsigned bits. from_chars stops at the first non-digit,
        // so the end is compared too, which refuses "12x".
        if (digits.empty() || digits.size() > 19 || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    }

} // namespace

std::optional<StatusReport::Handshake> parseWgDump(std::string_view text, std::time_t now)
{
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    text.remove_suffix(1);
    const std::vector<std::string_view> lines = split(text, '\n');
    // The interface: private key, public key, port, fwmark; then our one peer.
    if (lines.size() != 2 || split(lines[0], '\t').size() != 4)
        return std::nullopt;
    const std::vector<std::string_view> peer = split(lines[1], '\t');
    if (peer.size() != 8)
        return std::nullopt;
    const std::optional<std::uint64_t> handshakeAt = number(peer[4]);
    // The two byte counters are not kept, but the line only counts as well formed when they are
    // numbers.
    if (!handshakeAt || !number(peer[5]) || !number(peer[6]))
        return std::nullopt;

    StatusReport::Handshake handshake;
    // wg prints 0 when there has been no handshake yet; secondsAgo then keeps its default.
    if (*handshakeAt != 0) {
        // A clock set back makes a handshake look newer than now: it is just now.
        const std::uint64_t current = now > 0 ? static_cast<std::uint64_t>(now) : 0;
        const std::uint64_t age = current > *handshakeAt ? current - *handshakeAt : 0;
        handshake.secondsAgo = static_cast<unsigned>(std::min<std::uint64_t>(age, 999'999'999));
    }
    if (peer[7] != "off") {
        const std::optional<std::uint64_t> interval = number(peer[7]);
        // from_chars accepts leading zeros, so "025" is refused by its first character.
        if (!interval || *interval == 0 || *interval > 65535 || peer[7].front() == '0')
            return std::nullopt;
        handshake.keepaliveSeconds = static_cast<unsigned>(*interval);
    }
    return handshake;
}

std::optional<StatusReport::Handshake> readHandshake(const ToolRunner &tools, const std::string &wg,
                                                     const std::string &interfaceName)
{
    if (wg.empty())
        return std::nullopt;
    const ToolResult result = tools.run(wg, { "show", interfaceName, "dump" });
    if (!result.succeeded())
        return std::nullopt;
    return parseWgDump(result.out, std::time(nullptr));
}

} // namespace tarn::helper
