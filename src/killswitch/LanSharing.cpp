/*
 * Renders the rules that let local network traffic past the block, and picks the tunnel's private
 * addresses that those rules must refuse. keptInTunnel collects these addresses from the tunnel's
 * own addresses and DNS servers. The output and forward renderers then put their refusals ahead of
 * the accepts for the private ranges. Both give no text when the local network is not allowed.
 */
#include "LanSharing.h"

#include <sys/socket.h>

namespace killswitch {

namespace {

    // isPrivateUnicast tests these same ranges by hand; change them together, or an address
    // accepted here could be missing from the kept lists.
    constexpr const char *privateRanges4 = "{ 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16 }";
    constexpr const char *privateRanges6 = "{ fc00::/7, fe80::/10 }";

    std::string addressSet(const std::vector<std::string> &addresses)
    {
        std::string text = "{ ";
        for (std::size_t i = 0; i < addresses.size(); ++i)
            text += (i == 0 ? "" : ", ") + addresses[i];
        return text + " }";
    }

    // The tunnel's own addresses go no other way: what a dropped tunnel
    // would have carried is refused instead of leaving by the LAN's gateway.
    std::string keptRules(const LanSharing &lan, const std::string &verdict)
    {
        std::string text;
        if (!lan.keptInTunnel4.empty())
            text += "        ip daddr " + addressSet(lan.keptInTunnel4) + ' ' + verdict + '\n';
        if (!lan.keptInTunnel6.empty())
            text += "        ip6 daddr " + addressSet(lan.keptInTunnel6) + ' ' + verdict + '\n';
        return text;
    }

} // namespace

bool isPrivateUnicast(const tarn::helper::IpAddress &address)
{
    const auto &b = address.bytes;
    if (address.family == AF_INET) {
        // The mask keeps the upper four bits for the /12: 172.31 gives 16 and is inside, 172.32
        // gives 32 and is not.
        return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168)
            || (b[0] == 169 && b[1] == 254);
    }
    // fc and fd both pass the first test. For fe80::/10 the top two bits of the second byte
    // decide: febf is inside, fec0 is not.
    if (address.family == AF_INET6)
        return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
    return false;
}

// Public addresses are skipped because the LAN rules do not accept them anyway. An address that is
// also a DNS server is listed once. allowed is left for the caller to set.
LanSharing keptInTunnel(const std::vector<tarn::helper::Cidr> &addresses,
                        const std::vector<tarn::helper::IpAddress> &dns)
{
    LanSharing lan;
    const auto keep = [&lan](const tarn::helper::IpAddress &address) {
        if (!isPrivateUnicast(address))
            return;
        auto &list = address.family == AF_INET ? lan.keptInTunnel4 : lan.keptInTunnel6;
        const std::string text = tarn::helper::addressText(address);
        for (const std::string &kept : list) {
            if (kept == text)
                return;
        }
        list.push_back(text);
    };
    for (const tarn::helper::Cidr &cidr : addresses)
        keep(cidr.address);
    for (const tarn::helper::IpAddress &server : dns)
        keep(server);
    return lan;
}

std::string renderLanOutputRules(const LanSharing &lan)
{
    if (!lan.allowed)
        return {};
    std::string text = keptRules(lan, "reject with icmpx type admin-prohibited");
    text += std::string("        ip daddr ") + privateRanges4 + " accept\n";
    // Discovery on the link only: a datagram that may be routed on is no
    // local traffic.
    text += "        ip daddr 224.0.0.0/4 ip ttl 1 accept\n";
    text += std::string("        ip6 daddr ") + privateRanges6 + " accept\n";
    // Link-local multicast is not routed on, so it needs no hop limit check like the IPv4 rule's.
    text += "        ip6 daddr ff02::/16 accept\n";
    return text;
}

std::string renderLanForwardRules(const LanSharing &lan, const std::string &tunnelInterface)
{
    if (!lan.allowed)
        return {};
    // Nothing that came in through the tunnel is handed on to the LAN.
    const std::string fromOutsideTunnel = "        iifname != \"" + tunnelInterface + "\" ";
    std::string text = keptRules(lan, "drop");
    text += fromOutsideTunnel + "ip daddr " + privateRanges4 + " accept\n";
    text += fromOutsideTunnel + "ip6 daddr " + privateRanges6 + " accept\n";
    return text;
}

} // namespace killswitch
