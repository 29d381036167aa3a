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
#include <vector>

namespace {

// The kernel fills a datagram up to a page; twice the largest page size leaves room.
constexpr std::size_t datagramCapacity = 32768;

// Nothing when the message or one of its attributes does not fit.
std::optional<DefaultRouteWatch::RouteChange> parseRouteMessage(const nlmsghdr *header)
{
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return std::nullopt;
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(header));
    DefaultRouteWatch::RouteChange change;
    change.removed = header->nlmsg_type == RTM_DELROUTE;
    change.family = route->rtm_family;
    change.destinationLength = route->rtm_dst_len;
    // rtm_table only holds the ids below 256; RTA_TABLE holds the real one.
    change.table = route->rtm_table;
    int remaining = static_cast<int>(RTM_PAYLOAD(header));
    for (const rtattr *attribute = RTM_RTA(route); RTA_OK(attribute, remaining);
         attribute = RTA_NEXT(attribute, remaining)) {
        if (attribute->rta_type != RTA_TABLE)
            continue;
        if (RTA_PAYLOAD(attribute) != sizeof(quint32))
            return std::nullopt;
        std::memcpy(&change.table, RTA_DATA(attribute), sizeof(quint32));
    }
    // Whatever is left did not form a whole attribute.
    if (remaining != 0)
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
    QList<RouteChange> changes;
    const auto size = static_cast<std::size_t>(datagram.size());
    if (size == 0)
        return changes;
    if (size > datagramCapacity)
        return std::nullopt;
    // A copy with the alignment the netlink headers need.
    std::vector<quint32> aligned((size + sizeof(quint32) - 1) / sizeof(quint32));
    std::memcpy(aligned.data(), datagram.data(), size);
    int remaining = static_cast<int>(size);
    const auto *header = reinterpret_cast<const nlmsghdr *>(aligned.data());
    for (; NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
        if (header->nlmsg_type != RTM_NEWROUTE && header->nlmsg_type != RTM_DELROUTE)
            continue;
        const auto change = parseRouteMessage(header);
        if (!change)
            return std::nullopt;
        changes.append(*change);
    }
    if (remaining != 0)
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
    alignas(nlmsghdr) std::array<char, datagramCapacity> buffer;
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
