#pragma once

#include <QObject>
#include <QTimer>

class QDBusServiceWatcher;

// Whether the desktop has a tray to dock into, and when one appears: a
// StatusNotifierItem host behind the watcher on the session bus, or an XEmbed
// system tray that owns the X selection _NET_SYSTEM_TRAY_S<n>.
// A host on the bus wins: it draws the menu and says where a click was.
class TrayHostWatcher : public QObject
{
    Q_OBJECT

public:
    enum class Tray { None, StatusNotifier, XEmbed };

    explicit TrayHostWatcher(QObject *parent = nullptr);

    Tray present() const;
    bool hostPresent() const { return present() != Tray::None; }
    // Looks until a host shows up, then emits hostAppeared() once.
    void watchForHost();

Q_SIGNALS:
    void hostAppeared();

private:
    void check();

    QDBusServiceWatcher *m_busWatcher = nullptr;
    QTimer m_poll;
};
