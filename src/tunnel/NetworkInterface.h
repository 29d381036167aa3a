#pragma once

#include <QString>

// What the live status check asks of the system about network interfaces.
namespace NetworkInterface {

// Whether an interface of this name exists: one index lookup, no child process.
bool exists(const QString &name);

} // namespace NetworkInterface
