/*
 * Stores the tunnel's kept addresses as a small root-only text file and reads them back. The text
 * has no header and names no family: both lists are written one after the other, and reading sorts
 * each address by the family it parses as. The sharing choice itself is not stored, so a record
 * that is read back has it off.
 */
#include "TunnelKeptRecord.h"

#include "RootOnlyFile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace killswitch {

namespace {

    const std::string recordName = "tunnel-kept";
    constexpr std::string_view keptPrefix = "kept ";
    constexpr std::size_t maxKept = 8;

    // 4 or 6 for an address in the one form inet_ntop writes it; 0 otherwise.
    int canonicalFamily(const std::string &text)
    {
        unsigned char bytes[16];
        char canonical[INET6_ADDRSTRLEN] = {};
        for (const int family : { AF_INET, AF_INET6 }) {
            // An address that parses but is spelled another way gives 0: "2001:DB8::1" comes back
            // from inet_ntop as "2001:db8::1" and no longer matches.
            if (::inet_pton(family, text.c_str(), bytes) == 1)
                return ::inet_ntop(family, bytes, canonical, sizeof canonical) != nullptr && text == canonical
                    ? (family == AF_INET ? 4 : 6)
                    : 0;
        }
        return 0;
    }

} // namespace

std::string renderKeptRecord(const LanSharing &kept)
{
    std::string text;
    for (const auto *list : { &kept.keptInTunnel4, &kept.keptInTunnel6 }) {
        for (const std::string &address : *list)
            text += std::string(keptPrefix) + address + "\n";
    }
    return text;
}

std::optional<LanSharing> parseKeptRecord(std::string_view text)
{
    LanSharing kept;
    std::size_t count = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A last line without its newline or a ninth line refuses the whole record.
        if (end == std::string_view::npos || ++count > maxKept)
            return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        // The prefix test comes first, so the subtraction cannot wrap below zero on a short line.
        if (!line.starts_with(keptPrefix) || line.size() - keptPrefix.size() >= INET6_ADDRSTRLEN)
            return std::nullopt;
        const std::string address(line.substr(keptPrefix.size()));
        const int family = canonicalFamily(address);
        if (family == 0)
            return std::nullopt;
        auto &list = family == 4 ? kept.keptInTunnel4 : kept.keptInTunnel6;
        if (std::find(list.begin(), list.end(), address) != list.end())
            return std::nullopt;
        list.push_back(address);
    }
    return kept;
}

std::optional<std::string> writeKeptRecord(const std::string &directory, const LanSharing &kept)
{
    return tarn::helper::writeRootOnlyFile(directory, recordName, renderKeptRecord(kept));
}

std::optional<LanSharing> readKeptRecord(const std::string &directory)
{
    const std::string path = directory + "/" + recordName;
    // Only a file that does not exist counts as nothing kept. Any other failure goes on to the
    // read, so that an unreadable record is not mistaken for an empty one.
    if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT)
        return LanSharing {};
    const std::optional<std::string> bytes = tarn::helper::readRootOnlyFile(directory, recordName, 4096);
    return bytes ? parseKeptRecord(*bytes) : std::nullopt;
}

} // namespace killswitch
