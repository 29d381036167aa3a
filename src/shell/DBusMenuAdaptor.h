#pragma once

#include "DBusMenuTypes.h"

#include <QDBusContext>
#include <QObject>

class TrayMenu;

// The tray menu on the bus as com.canonical.dbusmenu, for the host to draw
// in its own style: one level of entries under the root (id 0). Put on the
// bus whole (its slots, signals and properties), so that a call it refuses
// gets an error of its own.
class DBusMenuAdaptor : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    explicit DBusMenuAdaptor(TrayMenu &menu, QObject *parent = nullptr);

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The node `id` and, down to `depth` levels (-1: all), what is under it.
    std::optional<DBusMenuLayout> layoutOf(int id, int depth, const QStringList &names) const;

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, DBusMenuLayout &layout);
    DBusMenuItems GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const DBusMenuEvents &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const DBusMenuItems &updatedProps, const DBusMenuItemKeysList &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    std::optional<QVariantMap> propertiesOf(int id, const QStringList &names) const;
    bool knows(int id) const;
    void refuseUnknown(int id);
    void announce(int id);

    TrayMenu &m_menu;
    uint m_revision = 1;
};
