#pragma once

#include <QString>

#include <optional>

namespace DeviceLabel {

inline constexpr auto fallback = "Linux";
inline constexpr qsizetype maximumLength = 48;

// The label sent when registering a device: the given one, else the
// computer's name, else "Linux"; trimmed, "Linux" when that leaves nothing,
// and cut to its first 48 user-perceived characters.
QString choose(const std::optional<QString> &given, const std::optional<QString> &computerName);

// PRETTY_HOSTNAME from a machine-info file (shell-style quoting undone), or
// nothing when the file or the key is missing.
std::optional<QString> prettyHostName(const QString &machineInfoPath);

// The computer's user-visible name: the pretty host name of
// /etc/machine-info, else the host name, else nothing.
std::optional<QString> computerName();

} // namespace DeviceLabel
