#pragma once

#include <QString>

#include <optional>

// Bytes through an interface since it was created, as the kernel counts them.
struct TrafficCounters {
    quint64 received = 0;
    quint64 sent = 0;

    friend bool operator==(const TrafficCounters &, const TrafficCounters &) = default;
};

// What the live status check asks of the system about network interfaces.
namespace NetworkInterface {

// Whether an interface of this name exists: one index lookup, no child process.
bool exists(const QString &name);

// The interface's byte counters from sysfs, readable without root; absent
// when the interface is gone or a counter does not read as a number.
std::optional<TrafficCounters> counters(const QString &name);

} // namespace NetworkInterface
