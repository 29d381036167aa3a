#pragma once

#include <QByteArrayView>
#include <QList>
#include <QObject>

#include <cstring>
#include <functional>
#include <optional>

class QSocketNotifier;

// The kernel's rtnetlink announcements for some multicast groups, read as
// they come. Only whole datagrams the kernel itself sent are handed on.
// Without a netlink socket it stays silent, and says why once.
class RouteAnnouncements : public QObject
{
    Q_OBJECT

public:
    // groups: RTMGRP_* bits; what and consequence: the note when none can come.
    RouteAnnouncements(unsigned groups, const char *what, const char *consequence, QObject *parent = nullptr);
    ~RouteAnnouncements() override;

    bool isListening() const { return m_socket >= 0; }

    // Hands every datagram waiting now to perDatagram; true when the kernel
    // dropped some for lack of room, so one of them may have mattered.
    bool drain(const std::function<void(QByteArrayView)> &perDatagram);

Q_SIGNALS:
    void readable();

private:
    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
};

namespace rtnetlink {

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

struct Message {
    quint16 type = 0;
    // Past its netlink header, bounded by the message's own length.
    QByteArrayView body;
};

// The messages of one datagram, each as NLMSG_OK asks: a whole header and a
// length that covers it and stays inside the datagram. Nothing when any does
// not fit, or the last one's padding runs past the datagram.
std::optional<QList<Message>> messages(QByteArrayView datagram);

struct Attribute {
    quint16 type = 0;
    QByteArrayView payload;
};

// The attributes after a message's fixed header (of headerSize bytes), each
// as RTA_OK asks. Nothing when any does not fit.
std::optional<QList<Attribute>> attributes(QByteArrayView body, qsizetype headerSize);

} // namespace rtnetlink
