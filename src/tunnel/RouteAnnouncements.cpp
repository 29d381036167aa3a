/*
 * Subscribes a netlink socket to the kernel's routing announcements and splits what arrives into
 * messages and attributes. The notifier emits readable when data waits; the owner then calls
 * drain, which empties the socket through a callback, and the callback can use the rtnetlink
 * functions to walk the bytes. Those functions return views into the datagram and copy nothing, so
 * the results must not outlive its buffer.
 */
#include "RouteAnnouncements.h"

#include <QDebug>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The kernel's announcement datagrams stay within 8 KiB; a datagram cut short is dropped.
constexpr std::size_t datagramCapacity = 32768;

} // namespace

RouteAnnouncements::RouteAnnouncements(unsigned groups, const char *what, const char *consequence, QObject *parent)
    : QObject(parent)
{
    const int socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (socket < 0) {
        qInfo("%s (%s): %s", what, std::strerror(errno), consequence);
        return;
    }
    sockaddr_nl address {};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(socket, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        qInfo("%s (%s): %s", what, std::strerror(errno), consequence);
        ::close(socket);
        return;
    }
    // Stored only once bind has succeeded, so isListening also means that the groups were joined.
    m_socket = socket;
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &RouteAnnouncements::readable);
}

RouteAnnouncements::~RouteAnnouncements()
{
    // The notifier goes before the descriptor it watches is closed. Left to QObject's child
    // cleanup, it would be deleted after the close.
    delete m_notifier;
    if (m_socket >= 0)
        ::close(m_socket);
}

bool RouteAnnouncements::drain(const std::function<void(QByteArrayView)> &perDatagram)
{
    std::array<char, datagramCapacity> buffer;
    bool lost = false;
    while (m_socket >= 0) {
        // Set up afresh for each datagram, since recvmsg overwrites the name length and the flags.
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
            if (errno == ENOBUFS) {
                // The kernel reports the overflow once and what is still queued can be read, so
                // the loop goes on and only remembers the loss.
                lost = true;
                continue;
            }
            // Usually EAGAIN: the queue is empty. Any other error ends the round too.
            break;
        }
        // Only the kernel speaks for the links and routes; a cut-off datagram says nothing whole.
        if (sender.nl_pid != 0 || (message.msg_flags & MSG_TRUNC) != 0)
            continue;
        // The view points into a buffer that the next datagram overwrites, so the callback must
        // copy what it wants to keep.
        perDatagram(QByteArrayView(buffer.data(), size));
    }
    return lost;
}

namespace rtnetlink {

std::optional<QList<Message>> messages(QByteArrayView datagram)
{
    QList<Message> found;
    qsizetype offset = 0;
    while (offset < datagram.size()) {
        const auto header = headerAt<nlmsghdr>(datagram, offset);
        // A length below the header's own size is refused, as a zero would keep the loop on the
        // same offset forever.
        if (!header || header->nlmsg_len < NLMSG_HDRLEN || header->nlmsg_len > datagram.size() - offset)
            return std::nullopt;
        found.append({ header->nlmsg_type, datagram.sliced(offset + NLMSG_HDRLEN, header->nlmsg_len - NLMSG_HDRLEN) });
        // Messages start at multiples of 4: a length of 18 moves the offset by 20. If the datagram
        // ends at 18, the offset overshoots and the check after the loop refuses it all.
        offset += NLMSG_ALIGN(header->nlmsg_len);
    }
    if (offset != datagram.size())
        return std::nullopt;
    return found;
}

std::optional<QList<Attribute>> attributes(QByteArrayView body, qsizetype headerSize)
{
    QList<Attribute> found;
    // A body shorter than the aligned header skips the loop and fails the final check, while one
    // that ends right there gives an empty list.
    qsizetype offset = NLMSG_ALIGN(headerSize);
    while (offset < body.size()) {
        const auto attribute = headerAt<rtattr>(body, offset);
        if (!attribute || attribute->rta_len < sizeof(rtattr) || attribute->rta_len > body.size() - offset)
            return std::nullopt;
        // The attribute's length includes its 4-byte header: a length of 9 means 5 bytes of
        // payload, with the next attribute 12 bytes on.
        const auto payloadStart = offset + static_cast<qsizetype>(RTA_LENGTH(0));
        found.append({ attribute->rta_type,
                       body.sliced(payloadStart, static_cast<qsizetype>(attribute->rta_len - RTA_LENGTH(0))) });
        offset += RTA_ALIGN(attribute->rta_len);
    }
    // The last attribute's padding ran past the message.
    if (offset != body.size())
        return std::nullopt;
    return found;
}

} // namespace rtnetlink
