#include "TunnelLinkWatch.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::size_t datagramCapacity = 32768;

template<typename Header> std::optional<Header> headerAt(QByteArrayView bytes, qsizetype offset)
{
    if (offset < 0 || bytes.size() - offset < static_cast<qsizetype>(sizeof(Header)))
        return std::nullopt;
    Header header;
    std::memcpy(&header, bytes.data() + offset, sizeof(Header));
    return header;
}

// An interface name as the kernel sends it: printable ASCII of at most
// IFNAMSIZ - 1 bytes, ended by its NUL. Nothing for anything else.
std::optional<QString> interfaceName(QByteArrayView payload)
{
    const qsizetype end = payload.indexOf('\0');
    if (end <= 0 || end >= IFNAMSIZ)
        return std::nullopt;
    for (qsizetype at = 0; at < end; ++at) {
        const auto byte = static_cast<unsigned char>(payload[at]);
        if (byte <= 0x20 || byte >= 0x7f || byte == '/')
            return std::nullopt;
    }
    return QString::fromLatin1(payload.first(end));
}

// Walks the attributes after a fixed header; each needs a whole header and a
// length that covers it and stays inside the message. The name attribute,
// when present, must be a name. Nothing when any does not fit.
std::optional<QString> nameAttribute(QByteArrayView body, qsizetype offset, quint16 nameType)
{
    QString name;
    while (offset < body.size()) {
        const auto attribute = headerAt<rtattr>(body, offset);
        if (!attribute || attribute->rta_len < sizeof(rtattr) || attribute->rta_len > body.size() - offset)
            return std::nullopt;
        if (attribute->rta_type == nameType) {
            const auto parsed = interfaceName(body.sliced(offset + static_cast<qsizetype>(RTA_LENGTH(0)),
                                                          attribute->rta_len - static_cast<qsizetype>(RTA_LENGTH(0))));
            if (!parsed)
                return std::nullopt;
            name = *parsed;
        }
        offset += RTA_ALIGN(attribute->rta_len);
    }
    // The last attribute's padding ran past the message.
    if (offset != body.size())
        return std::nullopt;
    return name;
}

std::optional<TunnelLinkWatch::LinkChange> parseLinkMessage(quint16 type, QByteArrayView body)
{
    using Kind = TunnelLinkWatch::LinkChange::Kind;
    TunnelLinkWatch::LinkChange change;
    if (type == RTM_NEWLINK || type == RTM_DELLINK) {
        const auto link = headerAt<ifinfomsg>(body, 0);
        if (!link)
            return std::nullopt;
        const auto name = nameAttribute(body, NLMSG_ALIGN(sizeof(ifinfomsg)), IFLA_IFNAME);
        if (!name)
            return std::nullopt;
        change.kind = type == RTM_NEWLINK ? Kind::linkAdded : Kind::linkRemoved;
        change.interfaceIndex = link->ifi_index;
        change.name = *name;
        return change;
    }
    const auto address = headerAt<ifaddrmsg>(body, 0);
    if (!address)
        return std::nullopt;
    const auto label = nameAttribute(body, NLMSG_ALIGN(sizeof(ifaddrmsg)), IFA_LABEL);
    if (!label)
        return std::nullopt;
    change.kind = type == RTM_NEWADDR ? Kind::addressAdded : Kind::addressRemoved;
    change.interfaceIndex = static_cast<int>(address->ifa_index);
    change.name = *label;
    return change;
}

bool isLinkOrAddress(quint16 type)
{
    return type == RTM_NEWLINK || type == RTM_DELLINK || type == RTM_NEWADDR || type == RTM_DELADDR;
}

} // namespace

std::optional<QList<TunnelLinkWatch::LinkChange>> TunnelLinkWatch::parseDatagram(QByteArrayView datagram)
{
    QList<LinkChange> changes;
    qsizetype offset = 0;
    while (offset < datagram.size()) {
        const auto header = headerAt<nlmsghdr>(datagram, offset);
        if (!header || header->nlmsg_len < NLMSG_HDRLEN || header->nlmsg_len > datagram.size() - offset)
            return std::nullopt;
        if (isLinkOrAddress(header->nlmsg_type)) {
            const auto change = parseLinkMessage(
                header->nlmsg_type, datagram.sliced(offset + NLMSG_HDRLEN, header->nlmsg_len - NLMSG_HDRLEN));
            if (!change)
                return std::nullopt;
            changes.append(*change);
        }
        offset += NLMSG_ALIGN(header->nlmsg_len);
    }
    if (offset != datagram.size())
        return std::nullopt;
    return changes;
}

TunnelLinkWatch::TunnelLinkWatch(QString interfaceName, QObject *parent)
    : QObject(parent)
    , m_interfaceName(std::move(interfaceName))
{
    // Already up: its addresses are known by this index from the start.
    m_interfaceIndex = static_cast<int>(::if_nametoindex(m_interfaceName.toLatin1().constData()));

    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket < 0) {
        qInfo("No link announcements (%s): the tunnel is checked every few seconds only", std::strerror(errno));
        return;
    }
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        qInfo("No link announcements (%s): the tunnel is checked every few seconds only", std::strerror(errno));
        ::close(socket);
        return;
    }
    m_socket = socket;
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TunnelLinkWatch::readAnnouncements);
}

TunnelLinkWatch::~TunnelLinkWatch()
{
    delete m_notifier;
    if (m_socket >= 0)
        ::close(m_socket);
}

bool TunnelLinkWatch::concernsTunnel(const LinkChange &change)
{
    using Kind = LinkChange::Kind;
    const bool isLink = change.kind == Kind::linkAdded || change.kind == Kind::linkRemoved;
    if (isLink && change.name == m_interfaceName) {
        m_interfaceIndex = change.kind == Kind::linkAdded ? change.interfaceIndex : 0;
        return true;
    }
    // Another link took over the index the tunnel had.
    if (isLink && change.interfaceIndex == m_interfaceIndex) {
        m_interfaceIndex = 0;
        return false;
    }
    return !isLink && m_interfaceIndex != 0 && change.interfaceIndex == m_interfaceIndex;
}

void TunnelLinkWatch::readAnnouncements()
{
    std::array<char, datagramCapacity> buffer;
    bool changed = false;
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
            // Announcements were dropped for lack of room: one may have been ours.
            if (errno == ENOBUFS) {
                changed = true;
                continue;
            }
            break;
        }
        // Only the kernel speaks for the links; a cut-off datagram says nothing whole.
        if (sender.nl_pid != 0 || (message.msg_flags & MSG_TRUNC) != 0)
            continue;
        const auto changes = parseDatagram(QByteArrayView(buffer.data(), size));
        if (!changes)
            continue;
        for (const LinkChange &change : *changes)
            changed = concernsTunnel(change) || changed;
    }
    // A burst (a link, its addresses, its flags) is told once.
    if (changed)
        Q_EMIT tunnelChanged();
}
