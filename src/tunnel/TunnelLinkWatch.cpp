#include "TunnelLinkWatch.h"

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

namespace {

using rtnetlink::headerAt;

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

// The name attribute after a fixed header, when present, must be a name.
// Nothing when it is not, or any attribute does not fit.
std::optional<QString> nameAttribute(QByteArrayView body, qsizetype headerSize, quint16 nameType)
{
    const auto found = rtnetlink::attributes(body, headerSize);
    if (!found)
        return std::nullopt;
    QString name;
    for (const rtnetlink::Attribute &attribute : *found) {
        if (attribute.type != nameType)
            continue;
        const auto parsed = interfaceName(attribute.payload);
        if (!parsed)
            return std::nullopt;
        name = *parsed;
    }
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
        const auto name = nameAttribute(body, sizeof(ifinfomsg), IFLA_IFNAME);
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
    const auto label = nameAttribute(body, sizeof(ifaddrmsg), IFA_LABEL);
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
    const auto messages = rtnetlink::messages(datagram);
    if (!messages)
        return std::nullopt;
    QList<LinkChange> changes;
    for (const rtnetlink::Message &message : *messages) {
        if (!isLinkOrAddress(message.type))
            continue;
        const auto change = parseLinkMessage(message.type, message.body);
        if (!change)
            return std::nullopt;
        changes.append(*change);
    }
    return changes;
}

TunnelLinkWatch::TunnelLinkWatch(QString interfaceName, QObject *parent)
    : QObject(parent)
    , m_interfaceName(std::move(interfaceName))
    , m_announcements(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR, "No link announcements",
                      "the tunnel is checked every few seconds only")
{
    // Already up: its addresses are known by this index from the start.
    m_interfaceIndex = static_cast<int>(::if_nametoindex(m_interfaceName.toLatin1().constData()));

    connect(&m_announcements, &RouteAnnouncements::readable, this, &TunnelLinkWatch::readAnnouncements);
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
    bool changed = false;
    const bool lost = m_announcements.drain([&](QByteArrayView datagram) {
        if (const auto changes = parseDatagram(datagram)) {
            for (const LinkChange &change : *changes)
                changed = concernsTunnel(change) || changed;
        }
    });
    // A burst (a link, its addresses, its flags) is told once; announcements
    // dropped for lack of room may have been ours.
    if (changed || lost)
        Q_EMIT tunnelChanged();
}
