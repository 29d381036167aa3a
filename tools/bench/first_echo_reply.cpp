// Waits for traffic through a tunnel: sends an ICMP echo request to the given
// IPv4 address every 10 ms and prints the wall-clock time (microseconds since
// the epoch) at which the first reply arrived. Sends that fail (no route while
// a tunnel is down) are tried again; the route is looked up afresh for each
// one, so a tunnel that comes back with another address is still heard.
//   first-echo-reply <IPv4 address> <timeout seconds>
// Exit status: 0 with a reply, 1 when none came in time, 2 on bad use.
// Needs root (a raw ICMP socket).
#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto sendEvery = std::chrono::milliseconds(10);

std::uint16_t checksum(const unsigned char *data, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += std::uint32_t(data[i] << 8 | data[i + 1]);
    if (length % 2)
        sum += std::uint32_t(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(~sum);
}

std::array<unsigned char, 8> echoRequest(std::uint16_t id, std::uint16_t sequence)
{
    std::array<unsigned char, 8> packet {};
    packet[0] = ICMP_ECHO;
    packet[4] = std::uint8_t(id >> 8);
    packet[5] = std::uint8_t(id);
    packet[6] = std::uint8_t(sequence >> 8);
    packet[7] = std::uint8_t(sequence);
    const std::uint16_t sum = checksum(packet.data(), packet.size());
    packet[2] = std::uint8_t(sum >> 8);
    packet[3] = std::uint8_t(sum);
    return packet;
}

// A raw socket hears every ICMP message on the host: only an echo reply from
// the target carrying this process's identifier counts.
bool isOurReply(const unsigned char *packet, std::size_t length, const sockaddr_in &from, const in_addr &target,
                std::uint16_t id)
{
    if (from.sin_addr.s_addr != target.s_addr || length < 1)
        return false;
    const std::size_t headerLength = std::size_t(packet[0] & 0x0f) * 4;
    if (length < headerLength + 8)
        return false;
    const unsigned char *icmp = packet + headerLength;
    return icmp[0] == ICMP_ECHOREPLY && (std::uint16_t(icmp[4] << 8 | icmp[5])) == id;
}

long long epochMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char *argv[])
{
    in_addr target {};
    char *end = nullptr;
    const double timeoutSeconds = argc == 3 ? std::strtod(argv[2], &end) : 0;
    if (argc != 3 || inet_pton(AF_INET, argv[1], &target) != 1 || end == argv[2] || *end != '\0'
        || !(timeoutSeconds > 0)) {
        std::fputs("usage: first-echo-reply <IPv4 address> <timeout seconds>\n", stderr);
        return 2;
    }
    const int sock = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (sock < 0) {
        std::fprintf(stderr, "first-echo-reply: no raw ICMP socket (%s); it needs root\n", std::strerror(errno));
        return 2;
    }
    const auto echoId = std::uint16_t(getpid());
    sockaddr_in destination {};
    destination.sin_family = AF_INET;
    destination.sin_addr = target;

    const auto deadline
        = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    std::uint16_t sequence = 0;
    auto nextSend = Clock::now();
    while (Clock::now() < deadline) {
        if (Clock::now() >= nextSend) {
            const auto request = echoRequest(echoId, ++sequence);
            // No route or a tunnel in flux: the next round tries again.
            sendto(sock, request.data(), request.size(), 0, reinterpret_cast<const sockaddr *>(&destination),
                   sizeof destination);
            nextSend = std::max(nextSend + sendEvery, Clock::now());
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSend - Clock::now()).count();
        pollfd readable { sock, POLLIN, 0 };
        if (poll(&readable, 1, int(std::max<long long>(wait, 0))) <= 0)
            continue;
        std::array<unsigned char, 1500> packet {};
        sockaddr_in from {};
        socklen_t fromLength = sizeof from;
        const ssize_t length
            = recvfrom(sock, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (length > 0 && isOurReply(packet.data(), std::size_t(length), from, target, echoId)) {
            std::printf("%lld\n", epochMicroseconds());
            close(sock);
            return 0;
        }
    }
    close(sock);
    return 1;
}
