#pragma once

#include <QString>

#include <optional>

// What a live tunnel was started with, as far as anything on this machine
// says: its region and its endpoint (host:port), each absent when unknown.
struct TunnelOrigin {
    std::optional<QString> regionId;
    std::optional<QString> endpoint;

    bool operator==(const TunnelOrigin &) const = default;
};

// The built-in default region: selected when nothing else is, and the name
// of a tunnel found up when nothing says which region it is for.
inline QString defaultRegionId()
{
    return QStringLiteral("sg");
}
