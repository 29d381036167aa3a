/*
 * Turns resolver configuration text into a list of distinct binary addresses that lie beyond the
 * machine itself. upstreamServers parses the first file, and only when that names a
 * systemd-resolved stub address does it parse the second and append what is new. A file that
 * cannot be opened or read counts as empty, so failure shows up as fewer servers or an empty list,
 * not as an error.
 */
#include "UpstreamServers.h"

#include "BoundedInput.h"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace tarn::helper {

namespace {

    constexpr std::size_t maxResolvConfBytes = std::size_t { 64 } * 1024;

    std::optional<IpAddress> parseAddress(const std::string &text)
    {
        IpAddress address;
        if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
            address.family = AF_INET;
            return address;
        }
        if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
            address.family = AF_INET6;
            return address;
        }
        return std::nullopt;
    }

    bool isLoopback(const IpAddress &address)
    {
        if (address.family == AF_INET)
            return address.bytes[0] == 127;
        const std::array<std::uint8_t, 16> one { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
        return address.bytes == one;
    }

    std::string readFile(const std::string &path)
    {
        // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return {};
        std::optional<std::string> bytes = readAtMost(fd, maxResolvConfBytes);
        ::close(fd);
        return bytes.value_or(std::string());
    }

} // namespace

std::vector<IpAddress> parseNameservers(std::string_view text)
{
    std::vector<IpAddress> servers;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline gives npos; dropping the whole text then ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        constexpr std::string_view keyword = "nameserver";
        if (!line.starts_with(keyword) || line.size() == keyword.size()
            || (line[keyword.size()] != ' ' && line[keyword.size()] != '\t'))
            continue;
        line.remove_prefix(keyword.size());
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            continue;
        line.remove_prefix(start);
        const std::size_t stop = line.find_first_of(" \t\r#;");
        const std::optional<IpAddress> address = parseAddress(std::string(line.substr(0, stop)));
        if (address && std::find(servers.begin(), servers.end(), *address) == servers.end())
            servers.push_back(*address);
    }
    return servers;
}

std::vector<IpAddress> upstreamServers(const std::string &resolvConf, const std::string &resolvedUpstream)
{
    std::vector<IpAddress> servers = parseNameservers(readFile(resolvConf));
    // systemd-resolved's stub listens on these two; another local forwarder's upstreams are unknown.
    const bool throughStub = std::any_of(servers.begin(), servers.end(), [](const IpAddress &server) {
        return server.family == AF_INET && server.bytes[0] == 127 && server.bytes[1] == 0 && server.bytes[2] == 0
            && (server.bytes[3] == 53 || server.bytes[3] == 54);
    });
    if (throughStub) {
        for (const IpAddress &forwarded : parseNameservers(readFile(resolvedUpstream))) {
            if (std::find(servers.begin(), servers.end(), forwarded) == servers.end())
                servers.push_back(forwarded);
        }
    }
    std::erase_if(servers, isLoopback);
    return servers;
}

} // namespace tarn::helper
