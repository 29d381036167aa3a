#pragma once

#include <QString>

#include <optional>

namespace sim {

// A real WireGuard interface that stands in for every region's server: its
// key and endpoint are handed out, and registered devices become its peers.
struct WireGuardServer {
    QString interfaceName;
    QString publicKey;
    QString endpointHost;
    quint16 endpointPort = 0;
    QString wgProgram = QStringLiteral("wg");
    // The DNS server every region hands out with this server.
    QString dnsServer = QStringLiteral("1.1.1.1");
};

struct Options {
    // Sign-in replies carry the session only as a cookie, no "session_token".
    bool cookieOnlyLogin = false;
    std::optional<WireGuardServer> wireGuard;
};

} // namespace sim
