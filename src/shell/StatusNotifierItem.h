#pragma once

#include "StatusNotifierTypes.h"
#include "TrayItem.h"

#include <QCoroTask>
#include <QDBusConnection>

class DBusMenuAdaptor;
class QDBusServiceWatcher;
class StatusNotifierItemAdaptor;
class TrayMenu;

// The app's icon as an org.kde.StatusNotifierItem on the session bus, with
// its menu beside it as com.canonical.dbusmenu: the host draws both and
// tells, with each Activate(x, y), where the click was. Handed to the
// org.kde.StatusNotifierWatcher now and again whenever a watcher appears
// (the desktop's panel restarted).
class StatusNotifierItem : public TrayItem
{
    Q_OBJECT

public:
    static inline const QString itemPath = QStringLiteral("/StatusNotifierItem");
    static inline const QString menuPath = QStringLiteral("/MenuBar");

    explicit StatusNotifierItem(TrayMenu &menu, QDBusConnection bus = QDBusConnection::sessionBus(),
                                QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Puts the item on the bus; false when the bus refused its name.
    bool start();
    QString serviceName() const { return m_serviceName; }

    void showState(const TunnelState &state) override;
    void showToolTip(const QString &label, const QString &detail) override;

    // What the host reads.
    QString title() const { return QStringLiteral("TARN"); }
    QString id() const;
    StatusNotifierPixmaps iconPixmaps() const { return m_pixmaps; }
    StatusNotifierToolTip toolTip() const;

    // What the host asks for, in screen coordinates.
    void activate(QPoint click);
    void secondaryActivate(QPoint click);
    void contextMenu(QPoint click);

Q_SIGNALS:
    // The watcher took the item.
    void registered();

private:
    QCoro::Task<> registerWithWatcher();

    QDBusConnection m_bus;
    QString m_serviceName;
    DBusMenuAdaptor *m_menu = nullptr;
    StatusNotifierItemAdaptor *m_adaptor = nullptr;
    QDBusServiceWatcher *m_watcher = nullptr;
    StatusNotifierPixmaps m_pixmaps;
    QString m_toolTipLabel;
    QString m_toolTipDetail;
};
