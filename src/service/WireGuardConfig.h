#pragma once

#include "WireRecords.h"

#include <QByteArray>
#include <QString>

#include <optional>

// The WireGuard configuration file that wg-quick runs (as root) to bring up
// the tunnel: ~/.config/tarn/wg0.conf, directory mode 700, file mode 600.
namespace WireGuardConfig {

// A WireGuard key as written in the file: padded base64 of exactly 32 bytes.
bool isWireGuardKey(const QString &value);

// <home>/.config/tarn/wg0.conf
QString path(const QString &homeDirectory);

// The DNS line's value: the service's text trimmed, "1.1.1.1" when blank.
QString dnsText(const QString &dnsServers);

// The eleven lines of the file, each ending in a line feed.
QByteArray text(const QString &privateKeyBase64, const VpnDevice &device, const VpnRegion &region, bool killSwitch);

// Every value that goes into the file must keep its meaning there: keys are
// base64 of 32 bytes, the device's addresses are single hosts (/32, /128)
// outside loopback, link-local, multicast, unspecified and broadcast, the
// endpoint is a host name or an IP address with a port of 1 to 65535, DNS is
// a comma-separated list of at most four IP addresses, and nothing holds a
// line break or control character. Gives the user-facing reason when a value fails.
std::optional<QString> problem(const QString &privateKeyBase64, const VpnDevice &device, const VpnRegion &region);

// Checks the values, then writes the file atomically (a mode 600 temporary
// file renamed over wg0.conf) and returns its path. Throws
// TarnApiError::configWriteFailed.
QString write(const QString &homeDirectory, const QString &privateKeyBase64, const VpnDevice &device,
              const VpnRegion &region, bool killSwitch);

} // namespace WireGuardConfig
