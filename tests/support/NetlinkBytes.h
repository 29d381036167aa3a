#pragma once

#include <QByteArray>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

// Builders of rtnetlink datagrams as the kernel lays them out, for the
// parsers' tables of cases.
namespace netlinkbytes {

template<typename T> QByteArray bytesOf(const T &value)
{
    return QByteArray(reinterpret_cast<const char *>(&value), sizeof(value));
}

inline QByteArray padded(QByteArray bytes, int alignedSize)
{
    bytes.append(QByteArray(alignedSize - bytes.size(), '\0'));
    return bytes;
}

inline QByteArray attribute(quint16 type, const QByteArray &payload)
{
    rtattr header {};
    header.rta_len = RTA_LENGTH(payload.size());
    header.rta_type = type;
    return padded(bytesOf(header) + payload, RTA_SPACE(payload.size()));
}

inline QByteArray message(quint16 type, const QByteArray &body)
{
    nlmsghdr header {};
    header.nlmsg_len = NLMSG_LENGTH(body.size());
    header.nlmsg_type = type;
    return padded(bytesOf(header) + body, NLMSG_SPACE(body.size()));
}

} // namespace netlinkbytes
