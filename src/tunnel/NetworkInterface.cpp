/*
 * Tells whether a named interface exists and how many bytes it has carried, asking the system on
 * each call and keeping nothing in between.
 */
#include "NetworkInterface.h"

#include <QFile>

#include <algorithm>
#include <net/if.h>

namespace NetworkInterface {

namespace {

    // One decimal number and its newline, nothing else.
    std::optional<quint64> readCounter(const QString &path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // The largest 64-bit value has 20 digits, so 32 bytes hold it and its newline; longer text
        // is cut before its newline and refused.
        QByteArray text = file.read(32);
        if (!text.endsWith('\n'))
            return std::nullopt;
        text.chop(1);
        // Checked by hand because toULongLong also accepts surrounding spaces and a plus sign.
        if (text.isEmpty() || !std::all_of(text.cbegin(), text.cend(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        bool ok = false;
        const quint64 value = text.toULongLong(&ok);
        // ok is false when the digits exceed 64 bits.
        return ok ? std::optional<quint64>(value) : std::nullopt;
    }

} // namespace

bool exists(const QString &name)
{
    return !name.isEmpty() && ::if_nametoindex(QFile::encodeName(name).constData()) != 0;
}

std::optional<TrafficCounters> counters(const QString &name)
{
    // A name with a slash or dots would leave the interface's own folder.
    if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.'))
        return std::nullopt;
    const QString folder = QStringLiteral("/sys/class/net/") + name + QStringLiteral("/statistics/");
    const std::optional<quint64> received = readCounter(folder + QStringLiteral("rx_bytes"));
    const std::optional<quint64> sent = readCounter(folder + QStringLiteral("tx_bytes"));
    // Half a pair would be misleading, so both must be read.
    if (!received || !sent)
        return std::nullopt;
    return TrafficCounters { *received, *sent };
}

} // namespace NetworkInterface
