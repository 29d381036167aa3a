#pragma once

#include "RouteAnnouncements.h"

#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

// Says when the machine's way out has changed (a default route added to or
// removed from the main routing table, over IPv4 or IPv6), from the kernel's
// route announcements, so the tunnel's health is checked at once instead of at
// the next poll. The tunnel's own default route lives in a table of its own and
// never wakes it. A burst of changes (a DHCP renewal) gives one signal after
// the settle delay. Without a netlink socket it stays silent.
class DefaultRouteWatch : public QObject
{
    Q_OBJECT

public:
    // One route change the kernel announced, with what decides a wake-up.
    struct RouteChange {
        bool removed = false;
        int family = 0;
        int destinationLength = 0;
        quint32 table = 0;

        bool isMainDefault() const;
        bool operator==(const RouteChange &) const = default;
    };

    // The route changes in one datagram from the kernel; nothing when any
    // message in it does not fit its own length or its attributes.
    static std::optional<QList<RouteChange>> parseDatagram(QByteArrayView datagram);

    explicit DefaultRouteWatch(std::chrono::milliseconds settleDelay = std::chrono::seconds(1),
                               QObject *parent = nullptr);

    // Whether the kernel's announcements reach this watch.
    bool isWatching() const { return m_announcements.isListening(); }

Q_SIGNALS:
    void defaultRouteChanged();

private:
    void readAnnouncements();

    RouteAnnouncements m_announcements;
    QTimer m_settle;
};
