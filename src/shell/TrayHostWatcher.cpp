#include "TrayHostWatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QGuiApplication>

#if QT_CONFIG(xcb)
#include <cstdlib>
#include <memory>
#include <string>
#include <xcb/xcb.h>
#endif

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
// A host may take a moment to register after the watcher's name appears, and
// an XEmbed tray announces itself only to windows that listen on the root.
constexpr int pollMs = 1000;
constexpr int busTimeoutMs = 1000;

bool statusNotifierHostRegistered()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // With no owner of the name there is nobody to answer, so the blocking property call below is
    // skipped.
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcherService).value())
        return false;
    QDBusMessage get
        = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage reply = bus.call(get, QDBus::Block, busTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // Get wraps the property in a variant, so it is unwrapped twice; a reply of another type gives
    // false.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

bool xembedTrayOwned()
{
#if QT_CONFIG(xcb)
    // Null when Qt runs on another platform than X11, such as Wayland; the answer is then false.
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    const int screens = xcb_setup_roots_length(xcb_get_setup(connection));
    for (int screen = 0; screen < screens; ++screen) {
        // Each X screen has its own selection: with two screens, _NET_SYSTEM_TRAY_S0 and then
        // _NET_SYSTEM_TRAY_S1 are asked.
        const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
        // xcb hands over replies allocated with malloc, so they must be released with free.
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()),
                                  nullptr),
            &std::free);
        if (!atom)
            continue;
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr),
            &std::free);
        if (owner && owner->owner != XCB_NONE)
            return true;
    }
#endif
    return false;
}

} // namespace

TrayHostWatcher::TrayHostWatcher(QObject *parent)
    : QObject(parent)
{
    m_poll.setInterval(pollMs);
    connect(&m_poll, &QTimer::timeout, this, &TrayHostWatcher::check);
}

TrayHostWatcher::Tray TrayHostWatcher::present() const
{
    if (statusNotifierHostRegistered())
        return Tray::StatusNotifier;
    if (xembedTrayOwned())
        return Tray::XEmbed;
    return Tray::None;
}

void TrayHostWatcher::watchForHost()
{
    // Without a session bus the poll works alone; a later call tries again to add the bus watcher.
    if (!m_busWatcher && QDBusConnection::sessionBus().isConnected()) {
        m_busWatcher = new QDBusServiceWatcher(watcherService, QDBusConnection::sessionBus(),
                                               QDBusServiceWatcher::WatchForRegistration, this);
        connect(m_busWatcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatcher::check);
    }
    m_poll.start();
}

void TrayHostWatcher::check()
{
    if (!m_poll.isActive() || !hostPresent())
        return;
    // Stopped before the signal, so a slot that calls watchForHost() starts a new search that
    // stays running.
    m_poll.stop();
    Q_EMIT hostAppeared();
}
