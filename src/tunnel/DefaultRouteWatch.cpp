#include "DefaultRouteWatch.h"

#include <QDebug>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The kernel's announcement datagrams stay within 8 KiB; a datagram cut short is dropped.
constexpr std::size_t datagramCapacity = 32768;

// A header read out of the bytes (they carry no alignment); nothing when it
// does not fit in them.
template<typename Header> std::optional<Header> headerAt(QByteArrayView bytes, qsizetype offset)
{
    if (offset < 0 || bytes.size() - offset < static_cast<qsizetype>(sizeof(Header)))
        return std::nullopt;
    Header header;
    std::memcpy(&header, bytes.data() + offset, sizeof(Header));
    return header;
}

// One route message past its netlink header, bounded by the message's own
// length. Each attribute needs what RTA_OK asks: a whole header and a length
// that covers it and stays inside the message. Nothing when any does not fit.
std::optional<DefaultRouteWatch::RouteChange> parseRouteMessage(quint16 type, QByteArrayView body)
{
    const auto route = headerAt<rtmsg>(body, 0);
    if (!route)
        return std::nullopt;
    DefaultRouteWatch::RouteChange change;
    change.removed = type == RTM_DELROUTE;
    change.family = route->rtm_family;
    change.destinationLength = route->rtm_dst_len;
    // rtm_table only holds the ids below 256; RTA_TABLE holds the real one.
    change.table = route->rtm_table;
    qsizetype offset = NLMSG_ALIGN(sizeof(rtmsg));
    while (offset < body.size()) {
        const auto attribute = headerAt<rtattr>(body, offset);
        if (!attribute || attribute->rta_len < sizeof(rtattr) || attribute->rta_len > body.size() - offset)
            return std::nullopt;
        if (attribute->rta_type == RTA_TABLE) {
            if (attribute->rta_len != RTA_LENGTH(sizeof(quint32)))
                return std::nullopt;
            change.table = *headerAt<quint32>(body, offset + static_cast<qsizetype>(RTA_LENGTH(0)));
        }
        offset += RTA_ALIGN(attribute->rta_len);
    }
    // The last attribute's padding ran past the message.
    if (offset != body.size())
        return std::nullopt;
    return change;
}

} // namespace

bool DefaultRouteWatch::RouteChange::isMainDefault() const
{
    return (family == AF_INET || family == AF_INET6) && destinationLength == 0 && table == RT_TABLE_MAIN;
}

std::optional<QList<DefaultRouteWatch::RouteChange>> DefaultRouteWatch::parseDatagram(QByteArrayView datagram)
{
    // Each message needs what NLMSG_OK asks: a whole header and a length that
    // covers it and stays inside the datagram.
    QList<RouteChange> changes;
    qsizetype offset = 0;
    while (offset < datagram.size()) {
        const auto header = headerAt<nlmsghdr>(datagram, offset);
        if (!header || header->nlmsg_len < NLMSG_HDRLEN || header->nlmsg_len > datagram.size() - offset)
            return std::nullopt;
        if (header->nlmsg_type == RTM_NEWROUTE || header->nlmsg_type == RTM_DELROUTE) {
            const auto change = parseRouteMessage(
                header->nlmsg_type, datagram.sliced(offset + NLMSG_HDRLEN, header->nlmsg_len - NLMSG_HDRLEN));
            if (!change)
                return std::nullopt;
            changes.append(*change);
        }
        offset += NLMSG_ALIGN(header->nlmsg_len);
    }
    // The last message's padding ran past the datagram.
    if (offset != datagram.size())
        return std::nullopt;
    return changes;
}

DefaultRouteWatch::DefaultRouteWatch(std::chrono::milliseconds settleDelay, QObject *parent)
    : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleDelay);
    connect(&m_settle, &QTimer::timeout, this, &DefaultRouteWatch::defaultRouteChanged);

    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket < 0) {
        qInfo("No route announcements (%s): the tunnel is not checked on network changes", std::strerror(errno));
        return;
    }
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        qInfo("No route announcements (%s): the tunnel is not checked on network changes", std::strerror(errno));
        ::close(socket);
        return;
    }
    m_socket = socket;
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DefaultRouteWatch::readAnnouncements);
}

DefaultRouteWatch::~DefaultRouteWatch()
{
    delete m_notifier;
    if (m_socket >= 0)
        ::close(m_socket);
}

void DefaultRouteWatch::readAnnouncements()
{
    std::array<char, datagramCapacity> buffer;
    bool wake = false;
    for (;;) {
        sockaddr_nl sender {};
        iovec part { buffer.data(), buffer.size() };
        msghdr message {};
        message.msg_name = &sender;
        message.msg_namelen = sizeof(sender);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t size = ::recvmsg(m_socket, &message, MSG_DONTWAIT);
        if (size < 0) {
            if (errno == EINTR)
                continue;
            // The kernel dropped announcements for lack of room: one of them may have mattered.
            if (errno == ENOBUFS) {
                wake = true;
                continue;
            }
            break;
        }
        // Only the kernel speaks for the routing table; a cut-off datagram says nothing whole.
        if (sender.nl_pid != 0 || (message.msg_flags & MSG_TRUNC) != 0)
            continue;
        const auto changes = parseDatagram(QByteArrayView(buffer.data(), size));
        if (!changes)
            continue;
        for (const RouteChange &change : *changes)
            wake = wake || change.isMainDefault();
    }
    // A burst starts the delay once and is told once.
    if (wake && !m_settle.isActive())
        m_settle.start();
}
