/*
 * Listens for the kernel's IPv4 and IPv6 route announcements and emits defaultRouteChanged, after
 * a delay, when a default route of the main table was added or removed. Each readable signal
 * drains the waiting datagrams; each datagram is parsed into route changes, and one that matters,
 * or a report of lost announcements, starts the timer.
 */
#include "DefaultRouteWatch.h"

#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace {

// One route message past its netlink header. RTA_TABLE, when present, must
// hold one 32-bit id. Nothing when any attribute does not fit.
std::optional<DefaultRouteWatch::RouteChange> parseRouteMessage(quint16 type, QByteArrayView body)
{
    const auto route = rtnetlink::headerAt<rtmsg>(body, 0);
    if (!route)
        return std::nullopt;
    const auto attributes = rtnetlink::attributes(body, sizeof(rtmsg));
    if (!attributes)
        return std::nullopt;
    DefaultRouteWatch::RouteChange change;
    change.removed = type == RTM_DELROUTE;
    change.family = route->rtm_family;
    change.destinationLength = route->rtm_dst_len;
    // rtm_table only holds the ids below 256; RTA_TABLE holds the real one.
    change.table = route->rtm_table;
    for (const rtnetlink::Attribute &attribute : *attributes) {
        if (attribute.type != RTA_TABLE)
            continue;
        // Checked before the read below, which takes exactly four bytes and dereferences the
        // result.
        if (attribute.payload.size() != qsizetype(sizeof(quint32)))
            return std::nullopt;
        change.table = *rtnetlink::headerAt<quint32>(attribute.payload, 0);
    }
    return change;
}

} // namespace

bool DefaultRouteWatch::RouteChange::isMainDefault() const
{
    // A prefix length of 0 matches every address, which makes the route a default. An IPv4 route
    // of length 0 in table 254 (main) counts; the same route in table 100, or one of length 24 in
    // main, does not.
    return (family == AF_INET || family == AF_INET6) && destinationLength == 0 && table == RT_TABLE_MAIN;
}

std::optional<QList<DefaultRouteWatch::RouteChange>> DefaultRouteWatch::parseDatagram(QByteArrayView datagram)
{
    const auto messages = rtnetlink::messages(datagram);
    if (!messages)
        return std::nullopt;
    QList<RouteChange> changes;
    for (const rtnetlink::Message &message : *messages) {
        // Other message types are skipped, but one malformed route message discards the whole
        // datagram, with the changes already collected from it.
        if (message.type != RTM_NEWROUTE && message.type != RTM_DELROUTE)
            continue;
        const auto change = parseRouteMessage(message.type, message.body);
        if (!change)
            return std::nullopt;
        changes.append(*change);
    }
    return changes;
}

DefaultRouteWatch::DefaultRouteWatch(std::chrono::milliseconds settleDelay, QObject *parent)
    : QObject(parent)
    , m_announcements(RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE, "No route announcements",
                      "the tunnel is not checked on network changes")
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleDelay);
    connect(&m_settle, &QTimer::timeout, this, &DefaultRouteWatch::defaultRouteChanged);

    connect(&m_announcements, &RouteAnnouncements::readable, this, &DefaultRouteWatch::readAnnouncements);
}

void DefaultRouteWatch::readAnnouncements()
{
    // Gathered over all datagrams of this drain. A running timer is not restarted, so steady
    // changes cannot postpone the signal: with a delay of 1000 ms, changes at 0, 300 and 900 ms
    // give one signal at about 1000 ms.
    bool wake = false;
    const bool lost = m_announcements.drain([&](QByteArrayView datagram) {
        if (const auto changes = parseDatagram(datagram)) {
            for (const RouteChange &change : *changes)
                wake = wake || change.isMainDefault();
        }
    });
    // A burst starts the delay once and is told once; announcements dropped
    // for lack of room may have mattered.
    if ((wake || lost) && !m_settle.isActive())
        m_settle.start();
}
