#include "StatusNotifierItem.h"

#include "DBusMenuAdaptor.h"
#include "StatusNotifierItemAdaptor.h"
#include "TrayIconRenderer.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QPointer>

#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(trayLog, "tarn.tray")

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr int registerTimeoutMs = 5000;

// The square edges hosts draw tray icons at; each gets a picture drawn for
// it rather than one scaled by the host.
constexpr int hostIconEdges[] = { 16, 22, 24, 32, 48, 64 };

} // namespace

StatusNotifierItem::StatusNotifierItem(TrayMenu &menu, QDBusConnection bus, QObject *parent)
    : TrayItem(parent)
    , m_bus(std::move(bus))
{
    StatusNotifierTypes::registerTypes();
    DBusMenuTypes::registerTypes();
    m_adaptor = new StatusNotifierItemAdaptor(*this);
    m_menu = new DBusMenuAdaptor(menu, this);
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (m_serviceName.isEmpty())
        return;
    m_bus.unregisterObject(itemPath);
    m_bus.unregisterObject(menuPath);
    m_bus.unregisterService(m_serviceName);
}

QString StatusNotifierItem::id() const
{
    return QCoreApplication::applicationName();
}

bool StatusNotifierItem::start()
{
    if (!m_serviceName.isEmpty())
        return true;
    if (!m_bus.isConnected())
        return false;
    // The name hosts expect: the process and the item's number within it.
    static int itemsMade = 0;
    const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(getpid()).arg(++itemsMade);
    if (!m_bus.registerObject(itemPath, this, QDBusConnection::ExportAdaptors)
        || !m_bus.registerObject(menuPath, m_menu,
                                 QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals
                                     | QDBusConnection::ExportAllProperties)
        || !m_bus.registerService(name)) {
        qCWarning(trayLog) << "the session bus refused the tray item:" << m_bus.lastError().message();
        m_bus.unregisterObject(itemPath);
        m_bus.unregisterObject(menuPath);
        return false;
    }
    m_serviceName = name;
    // A watcher that comes back (the panel restarted) has forgotten the item.
    m_watcher = new QDBusServiceWatcher(watcherService, m_bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { registerWithWatcher(); });
    registerWithWatcher();
    return true;
}

QCoro::Task<> StatusNotifierItem::registerWithWatcher()
{
    QPointer<StatusNotifierItem> self(this);
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, watcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    QDBusPendingCallWatcher reply(m_bus.asyncCall(call, registerTimeoutMs));
    co_await qCoro(&reply, &QDBusPendingCallWatcher::finished);
    if (!self)
        co_return;
    if (reply.isError()) {
        // No watcher yet: the next one to appear gets the item.
        qCDebug(trayLog) << "the tray watcher did not take the item:" << reply.error().message();
        co_return;
    }
    Q_EMIT registered();
}

void StatusNotifierItem::showState(const TunnelState &state)
{
    StatusNotifierPixmaps pixmaps;
    for (const int edge : hostIconEdges) {
        const qreal ratio = edge / TrayIconRenderer::logicalSize.width();
        pixmaps.append(StatusNotifierPixmap::fromImage(TrayIconRenderer::makeIcon(state, ratio)));
    }
    m_pixmaps = std::move(pixmaps);
    Q_EMIT m_adaptor->NewIcon();
}

void StatusNotifierItem::showToolTip(const QString &label, const QString &detail)
{
    if (m_toolTipLabel == label && m_toolTipDetail == detail)
        return;
    m_toolTipLabel = label;
    m_toolTipDetail = detail;
    Q_EMIT m_adaptor->NewToolTip();
}

StatusNotifierToolTip StatusNotifierItem::toolTip() const
{
    return { {}, {}, m_toolTipLabel, m_toolTipDetail };
}

void StatusNotifierItem::activate(QPoint click)
{
    Q_EMIT activated(click);
}

void StatusNotifierItem::secondaryActivate(QPoint click)
{
    // A middle click: the same panel, never a second action to learn.
    Q_EMIT activated(click);
}

void StatusNotifierItem::contextMenu(QPoint click)
{
    // Hosts that draw no exported menu ask for one here; the panel holds
    // everything the menu does.
    Q_EMIT panelRequested(click);
}
