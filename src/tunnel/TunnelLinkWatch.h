#pragma once

#include "RouteAnnouncements.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// Says as soon as the kernel announces that one interface (the tunnel's) or
// one of its addresses came or went, so the tunnel's state is looked at then
// instead of at the next poll. Without a netlink socket it stays silent and
// the poll alone keeps the state.
class TunnelLinkWatch : public QObject
{
    Q_OBJECT

public:
    // One link or address message the kernel sent, with what names the interface.
    struct LinkChange {
        enum class Kind { linkAdded, linkRemoved, addressAdded, addressRemoved };
        Kind kind = Kind::linkAdded;
        int interfaceIndex = 0;
        // The link's name, or an IPv4 address's label; empty when the message has none.
        QString name;

        bool operator==(const LinkChange &) const = default;
    };

    // The link and address changes in one datagram from the kernel; nothing
    // when any message in it does not fit its own length or its attributes.
    static std::optional<QList<LinkChange>> parseDatagram(QByteArrayView datagram);

    explicit TunnelLinkWatch(QString interfaceName, QObject *parent = nullptr);

    // Whether the kernel's announcements reach this watch.
    bool isWatching() const { return m_announcements.isListening(); }

    // Whether a change concerns the watched interface, whose index the watch
    // learns from the link's own messages.
    bool concernsTunnel(const LinkChange &change);

Q_SIGNALS:
    void tunnelChanged();

private:
    void readAnnouncements();

    QString m_interfaceName;
    int m_interfaceIndex = 0;
    RouteAnnouncements m_announcements;
};
