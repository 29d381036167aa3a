#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

// The bench's stand-in for a desktop's tray on the bus: an
// org.kde.StatusNotifierWatcher with a host, that notes the first item
// handed to it and when.
class BenchTrayWatcher : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)

public:
    bool hostRegistered() const { return true; }
    QStringList items() const { return m_items; }
    int protocolVersion() const { return 0; }
    // The bus name of the first item, empty before one came.
    QString itemService() const { return m_items.isEmpty() ? QString() : m_itemServices.constFirst(); }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service)
    {
        // An item may give its bus name or only its object path.
        const QString name = service.startsWith(QLatin1Char('/')) ? message().service() : service;
        m_items.append(name);
        m_itemServices.append(name);
    }
    void RegisterStatusNotifierHost(const QString &) { }

private:
    QStringList m_items;
    QStringList m_itemServices;
};
