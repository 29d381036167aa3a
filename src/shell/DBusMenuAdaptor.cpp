/*
 * Answers a tray host's menu calls straight from TrayMenu, keeping only a revision number of its
 * own. The layout, group and single-property calls all look up an id through propertiesOf, and
 * clicks go back to the menu through trigger. A change in TrayMenu travels the other way: its
 * signal runs announce, which sends the new properties and a higher revision. Calls about a single
 * id answer an unknown one with a D-Bus error, while the group calls leave it out or list it.
 */
#include "DBusMenuAdaptor.h"

#include "TrayMenu.h"

#include <QDBusConnection>
#include <QDBusMessage>

namespace {

constexpr int rootId = 0;

// An empty name list asks for everything. Names not present are dropped, so the result can be
// empty.
QVariantMap only(const QVariantMap &properties, const QStringList &names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString &name : names) {
        if (const auto found = properties.constFind(name); found != properties.constEnd())
            kept.insert(name, *found);
    }
    return kept;
}

} // namespace

DBusMenuAdaptor::DBusMenuAdaptor(TrayMenu &menu, QObject *parent)
    : QObject(parent)
    , m_menu(menu)
{
    connect(&m_menu, &TrayMenu::entryChanged, this, &DBusMenuAdaptor::announce);
}

// Id 0 is settled before the menu is asked, so an entry of TrayMenu must not use it: it would be
// taken for the root.
bool DBusMenuAdaptor::knows(int id) const
{
    return id == rootId || m_menu.entry(id).has_value();
}

// Nothing means an unknown id; an empty map means a known id with none of the names. GetProperty
// tells its two errors apart by this.
std::optional<QVariantMap> DBusMenuAdaptor::propertiesOf(int id, const QStringList &names) const
{
    if (id == rootId)
        return only({ { QStringLiteral("children-display"), QStringLiteral("submenu") } }, names);
    const std::optional<TrayMenuEntry> entry = m_menu.entry(id);
    if (!entry)
        return std::nullopt;
    if (entry->separator)
        return only({ { QStringLiteral("type"), QStringLiteral("separator") } }, names);
    // Underscores would read as access keys; the labels have none.
    return only({ { QStringLiteral("label"), entry->label }, { QStringLiteral("enabled"), entry->enabled } }, names);
}

std::optional<DBusMenuLayout> DBusMenuAdaptor::layoutOf(int id, int depth, const QStringList &names) const
{
    std::optional<QVariantMap> properties = propertiesOf(id, names);
    if (!properties)
        return std::nullopt;
    DBusMenuLayout layout { id, std::move(*properties), {} };
    // Depth 0 gives the root alone and 1 adds the entries; -1 never counts down to 0, so it adds
    // them too.
    if (id == rootId && depth != 0) {
        for (const TrayMenuEntry &entry : m_menu.entries())
            layout.children.append(*layoutOf(entry.id, depth - 1, names));
    }
    return layout;
}

void DBusMenuAdaptor::refuseUnknown(int id)
{
    // An error reply needs a D-Bus call to answer; a direct C++ caller gets just the return value.
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu entry %1").arg(id));
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                DBusMenuLayout &layout)
{
    if (std::optional<DBusMenuLayout> found = layoutOf(parentId, recursionDepth, propertyNames))
        layout = std::move(*found);
    else
        refuseUnknown(parentId);
    return m_revision;
}

DBusMenuItems DBusMenuAdaptor::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    DBusMenuItems items;
    for (const int id : ids) {
        if (std::optional<QVariantMap> properties = propertiesOf(id, propertyNames))
            items.append({ id, std::move(*properties) });
    }
    return items;
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString &name)
{
    const std::optional<QVariantMap> properties = propertiesOf(id, { name });
    if (!properties) {
        refuseUnknown(id);
        return QDBusVariant(QString());
    }
    // A separator asked for its label ends here: the id is known, the property is not.
    if (properties->isEmpty()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Menu entry %1 has no %2").arg(id).arg(name));
        return QDBusVariant(QString());
    }
    return QDBusVariant(properties->first());
}

void DBusMenuAdaptor::Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp)
{
    Q_UNUSED(data);
    Q_UNUSED(timestamp);
    if (!knows(id)) {
        refuseUnknown(id);
        return;
    }
    // Hovers, opens and closes change nothing here.
    if (eventId == QLatin1String("clicked"))
        m_menu.trigger(id);
}

// Unknown ids are returned instead of raising an error, so one stale id does not keep the other
// clicks from running, in list order.
QList<int> DBusMenuAdaptor::EventGroup(const DBusMenuEvents &events)
{
    QList<int> unknown;
    for (const DBusMenuEvent &event : events) {
        if (!knows(event.id))
            unknown.append(event.id);
        else if (event.name == QLatin1String("clicked"))
            m_menu.trigger(event.id);
    }
    return unknown;
}

bool DBusMenuAdaptor::AboutToShow(int id)
{
    if (!knows(id))
        refuseUnknown(id);
    // The entries are always current: the host has nothing to fetch again.
    return false;
}

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    for (const int id : ids) {
        if (!knows(id))
            idErrors.append(id);
    }
    return {};
}

void DBusMenuAdaptor::announce(int id)
{
    // The revision is raised before it is sent: the first change announces 2, and a GetLayout that
    // follows returns 2 as well.
    if (const std::optional<QVariantMap> properties = propertiesOf(id, {}))
        Q_EMIT ItemsPropertiesUpdated({ { id, *properties } }, {});
    // Hosts that cache the whole tree read it again on a new revision.
    Q_EMIT LayoutUpdated(++m_revision, rootId);
}
