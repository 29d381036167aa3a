#pragma once

#include <QString>

#include <optional>

// "/api/vpn/devices/" followed by the device id as exactly one path segment:
// everything but ASCII letters, digits and "-._~!$&'()*+,:=@" is
// percent-encoded as UTF-8, "/" included, so an id can never reach another
// endpoint. Ids that would still leave the segment ("", "." and "..") give
// nothing.
std::optional<QString> deviceDeletePath(const QString &id);
