#pragma once

#include "TunnelConfigGrammar.h"
#include "WireRecords.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// The WireGuard configuration file that wg-quick runs (as root) to bring up
// the tunnel: ~/.config/tarn/wg0.conf, directory mode 700, file mode 600.
namespace WireGuardConfig {

// A WireGuard key as written in the file: padded base64 of exactly 32 bytes.
bool isWireGuardKey(const QString &value);

// <home>/.config/tarn/wg0.conf
QString path(const QString &homeDirectory);

// The DNS line's value as the service sent it: trimmed, "1.1.1.1" when blank.
QString dnsText(const QString &dnsServers);

// Every value that goes into the file must keep its meaning there: keys are
// base64 of 32 bytes, the device's addresses are single hosts (/32, /128)
// outside loopback, link-local, multicast, unspecified and broadcast, the
// endpoint is a host name or an IP address with a port of 1 to 65535, DNS is
// a comma-separated list of at most four IP addresses, and nothing holds a
// line break or control character. Gives the file's typed values, or the
// user-facing reason when a value fails.
std::variant<tarn::helper::TunnelConfig, QString> values(const QString &privateKeyBase64, const VpnDevice &device,
                                                         const VpnRegion &region);

// The user-facing reason a value fails, as above, or nothing.
std::optional<QString> problem(const QString &privateKeyBase64, const VpnDevice &device, const VpnRegion &region);

// The eleven lines of the file, each ending in a line feed, in the grammar
// the helper parses. Throws TarnApiError::configWriteFailed when a value fails.
QByteArray text(const QString &privateKeyBase64, const VpnDevice &device, const VpnRegion &region);

// Checks the values, then writes the file atomically (a mode 600 temporary
// file renamed over wg0.conf) and returns its path. Throws
// TarnApiError::configWriteFailed.
QString write(const QString &homeDirectory, const QString &privateKeyBase64, const VpnDevice &device,
              const VpnRegion &region);

} // namespace WireGuardConfig
