#pragma once

#include <QObject>
#include <QTimer>

class QDBusServiceWatcher;

// Whether the desktop has a tray to dock into, and when one appears: a
// StatusNotifierItem host behind the watcher on the session bus, or an XEmbed
// system tray that owns the X selection _NET_SYSTEM_TRAY_S<n>.
// Qt settles once, at the first tray icon a process makes, whether icons go
// over the bus; so the shell makes none until a host is really there.
class TrayHostWatcher : public QObject
{
    Q_OBJECT

public:
    explicit TrayHostWatcher(QObject *parent = nullptr);

    bool hostPresent() const;
    // Looks until a host shows up, then emits hostAppeared() once.
    void watchForHost();

Q_SIGNALS:
    void hostAppeared();

private:
    void check();

    QDBusServiceWatcher *m_busWatcher = nullptr;
    QTimer m_poll;
};
