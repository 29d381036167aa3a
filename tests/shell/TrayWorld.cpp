/*
 * Builds a private desktop out of child processes and inspects it from outside over XCB and D-Bus.
 * start() has to come first: it brings up the X server, the bus and the keyring in that order, and
 * stores the display name and bus address that childEnvironment() hands to later children.
 * startHost() then waits for a tray, and startApp() runs the application against it. Long-lived
 * children belong to m_processes; the host and app pointers merely refer into it. The window and
 * pixel queries show one moment, so callers have to poll for changes.
 */
#include "TrayWorld.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <xcb/xcb.h>

namespace {

// QDBusConnection names are shared by the whole process, and connectToBus hands back an existing
// connection of the same name, so one world has to be gone before the next one starts.
const QString busName = QStringLiteral("tray-world");
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
// The badge's red, as the tray icon draws it.
const QColor badge(215, 91, 91);

// XCB allocates replies with malloc and leaves freeing them to the caller. As no error argument is
// passed, a failed request shows up as a null reply, which has to be tested before reading.
template<typename T> using XReply = std::unique_ptr<T, decltype(&std::free)>;

// Polls: each round runs the pending Qt events, then sleeps 50 ms. The condition is tested before
// the deadline, so it gets a last try after the final sleep, and a timeout of 0 still tests it
// once.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(50);
    }
    return true;
}

xcb_atom_t atom(xcb_connection_t *x, const char *name)
{
    // The 0 asks the server to create an atom that no client has named yet, so XCB_NONE means that
    // the request failed and not that the name is unknown.
    XReply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(qstrlen(name)), name), nullptr), &std::free);
    return reply ? reply->atom : XCB_NONE;
}

xcb_screen_t *firstScreen(xcb_connection_t *x)
{
    return xcb_setup_roots_iterator(xcb_get_setup(x)).data;
}

QByteArray wmClass(xcb_connection_t *x, xcb_window_t window)
{
    // The limit of 256 counts four-byte units, so up to 1024 bytes are read. WM_CLASS holds two
    // strings that each end in a zero byte: "a\0b\0" comes back as "a b".
    XReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr),
        &std::free);
    if (!reply)
        return {};
    QByteArray value(static_cast<const char *>(xcb_get_property_value(reply.get())),
                     xcb_get_property_value_length(reply.get()));
    return value.replace('\0', ' ').trimmed();
}

// Whether a window says it is a menu that pops up (_NET_WM_WINDOW_TYPE).
bool isPopupMenu(xcb_connection_t *x, xcb_window_t window)
{
    XReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, atom(x, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 16),
                               nullptr),
        &std::free);
    if (!reply)
        return false;
    const QList<xcb_atom_t> menuTypes { atom(x, "_NET_WM_WINDOW_TYPE_POPUP_MENU"),
                                        atom(x, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU") };
    const auto *types = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes: a property with two atoms has 8, which gives a count of 2. A window
    // without the property has a count of 0 and is no menu.
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    return std::any_of(types, types + count, [&](xcb_atom_t type) { return menuTypes.contains(type); });
}

struct TopLevel {
    xcb_window_t window;
    QByteArray wmClass;
    // Relative to the root, the window's direct parent, so it serves as screen coordinates.
    QRect geometry;
};

// The viewable windows straight under the root: without a window manager,
// every top-level window of every client is one of them.
QList<TopLevel> viewableTopLevels(xcb_connection_t *x)
{
    QList<TopLevel> found;
    const xcb_window_t root = firstScreen(x)->root;
    XReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, xcb_query_tree(x, root), nullptr), &std::free);
    if (!tree)
        return found;
    // The array lies inside the reply, so the tree has to stay alive for the whole loop.
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        XReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, children[i]), nullptr), &std::free);
        // A window can be destroyed between the tree query and this one. It then yields a null
        // reply and is left out, without spoiling the rest of the list.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        XReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, xcb_get_geometry(x, children[i]), nullptr),
                                                  &std::free);
        if (!geometry)
            continue;
        found.append({ children[i], wmClass(x, children[i]),
                       QRect(geometry->x, geometry->y, geometry->width, geometry->height) });
    }
    return found;
}

// startHost() puts the snap position in place of %1. The id listed under plugin-ids has to match
// the number in the plugin-1 property, which names the systray plugin.
const char *panelConfig = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=%1;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

} // namespace

TrayWorld::TrayWorld() = default;

TrayWorld::~TrayWorld()
{
    // The app first, then the hosts, the keyring's bus and the display.
    testsupport::stopInReverse(m_processes);
    QDBusConnection::disconnectFromBus(busName);
    // Even a failed xcb_connect returns an object that has to be released, so the pointer is
    // tested here and not the state of the connection.
    if (m_x)
        xcb_disconnect(m_x);
}

QStringList TrayWorld::missingPrograms()
{
    QStringList missing;
    for (const char *program : { "Xvfb", "dbus-daemon", "gnome-keyring-daemon", "trayer", "xfce4-panel", "xdotool" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            missing.append(QString::fromLatin1(program));
    }
    return missing;
}

// Starts from the test's own environment, so that PATH and the like survive, and then cuts the
// ties to the real desktop. It is built anew for each child because the display and the bus
// address become known while start() runs.
QProcessEnvironment TrayWorld::childEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : { "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "SESSION_MANAGER", "TARN_IN_PRIVATE_SESSION",
                              "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    const QDir scratch(m_scratch.path());
    environment.insert(QStringLiteral("HOME"), scratch.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), scratch.filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    environment.insert(QStringLiteral("TARN_API_BASE"), m_apiBase);
    // Until dbus-daemon has written its address the variable stays absent, as the inherited value
    // was removed above.
    if (!m_busAddress.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    return environment;
}

QProcess *TrayWorld::launch(const QString &program, const QStringList &arguments)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(childEnvironment());
    // Both outputs arrive as one stream: appOutput() returns error messages too, and start() has
    // to pick the line it wants from among them.
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    if (!process->waitForStarted(5000))
        return nullptr;
    // The vector may move its elements as it grows, but the QProcess objects stay where they are,
    // so pointers returned earlier remain valid. The order of starting is kept for
    // stopInReverse().
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

QString TrayWorld::start(const QString &apiBase)
{
    if (!m_scratch.isValid())
        return QStringLiteral("no scratch folder");
    // Has to be set before the first launch, as childEnvironment() reads it.
    m_apiBase = apiBase;
    const QDir scratch(m_scratch.path());
    for (const char *folder : { "home", "runtime", "config/xfce4/xfconf/xfce-perchannel-xml", "data", "cache" })
        scratch.mkpath(QString::fromLatin1(folder));
    // The XDG base directory specification asks for a runtime folder that its owner alone can
    // access.
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Xvfb picks a free display and writes its number.
    QProcess *xvfb
        = launch(QStringLiteral("Xvfb"),
                 { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    // Its warnings share the output: the number is the line that is one.
    const auto firstLine = [](QProcess *process, const std::function<bool(const QByteArray &)> &wanted) {
        QByteArray found;
        waitFor(
            [&] {
                while (process->canReadLine()) {
                    const QByteArray line = process->readLine().trimmed();
                    if (wanted(line)) {
                        found = line;
                        return true;
                    }
                }
                // Waiting lines are read before the state is looked at. If the process ends
                // without the wanted line, the wait stops at once and found stays empty, which the
                // callers treat as failure.
                return process->state() == QProcess::NotRunning;
            },
            10000);
        return found;
    };
    if (!xvfb)
        return QStringLiteral("Xvfb did not start");
    bool isNumber = false;
    // A line "7" is accepted and becomes display ":7", while a warning leaves isNumber false and
    // the search goes on. The outer toInt sets isNumber once more, so an empty result ends up
    // false as well.
    const int display
        = firstLine(xvfb, [&](const QByteArray &line) { return (line.toInt(&isNumber), isNumber); }).toInt(&isNumber);
    if (!isNumber)
        return QStringLiteral("Xvfb wrote no display number");
    m_display = QStringLiteral(":%1").arg(display);
    m_x = xcb_connect(m_display.toLatin1().constData(), nullptr);
    // xcb_connect does not return null on failure, so the error state has to be asked for.
    if (xcb_connection_has_error(m_x))
        return QStringLiteral("cannot reach the display %1").arg(m_display);

    // With --nofork the daemon remains the direct child that m_processes holds and can stop.
    QProcess *bus
        = launch(QStringLiteral("dbus-daemon"),
                 { QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1") });
    if (!bus)
        return QStringLiteral("dbus-daemon did not start");
    // From here on childEnvironment() includes the bus address, which the keyring, the hosts and
    // the app need.
    m_busAddress = QString::fromUtf8(firstLine(bus, [](const QByteArray &line) { return line.startsWith("unix:"); }));
    if (m_busAddress.isEmpty())
        return QStringLiteral("dbus-daemon wrote no address");

    // A non-empty password: an empty one makes gnome-keyring ask through a prompt.
    QProcess keyring;
    keyring.setProcessEnvironment(childEnvironment());
    keyring.start(
        QStringLiteral("gnome-keyring-daemon"),
        { QStringLiteral("--unlock"), QStringLiteral("--components=secrets"), QStringLiteral("--daemonize") });
    keyring.write("tarn-test-keyring");
    // The end of input tells the daemon that the password is complete.
    keyring.closeWriteChannel();
    // With --daemonize the started process exits once the daemon runs in the background, so a
    // local QProcess is enough and its exit code tells whether that worked.
    if (!keyring.waitForFinished(10000) || keyring.exitCode() != 0)
        return QStringLiteral("gnome-keyring-daemon did not start");

    if (!QDBusConnection::connectToBus(m_busAddress, busName).isConnected())
        return QStringLiteral("cannot reach the private session bus");
    return {};
}

QDBusConnection TrayWorld::bus() const
{
    // Looks up the connection that start() opened; before that, this gives a disconnected one.
    return QDBusConnection(busName);
}

bool TrayWorld::startHost(Host host, Edge edge)
{
    // Kept for restartHost(), and for hostArea(), which chooses the window class by the host.
    m_host = host;
    m_edge = edge;
    // xfce4-panel's snap positions: 6 along the top, 8 along the bottom.
    QFile config(
        QDir(m_scratch.path()).filePath(QStringLiteral("config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml")));
    // Opening for writing empties the file, so a start with another edge replaces the earlier
    // position.
    if (!config.open(QIODevice::WriteOnly)
        || config.write(QString::fromLatin1(panelConfig).arg(edge == Edge::Top ? 6 : 8).toUtf8()) < 0)
        return false;
    config.close();
    // By the system tray protocol the tray of screen 0 owns this selection, so an owner means that
    // icons can dock.
    const xcb_atom_t selection = atom(m_x, "_NET_SYSTEM_TRAY_S0");
    const auto trayOwned = [&] {
        XReply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(m_x, xcb_get_selection_owner(m_x, selection), nullptr), &std::free);
        return owner && owner->owner != XCB_NONE;
    };
    // The edge has no effect on trayer, which is placed at the top right either way.
    if (host == Host::XEmbed) {
        m_hostProcess = launch(QStringLiteral("trayer"),
                               { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                 QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                 QStringLiteral("--height"), QStringLiteral("32") });
        if (!m_hostProcess)
            return false;
        return waitFor(trayOwned, 15000);
    }
    m_hostProcess = launch(QStringLiteral("xfce4-panel"), {});
    if (!m_hostProcess)
        return false;
    const auto hostRegistered = [&] {
        QDBusMessage get
            = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                             QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        // Properties.Get wraps its result in a variant, which is unpacked first. While there is no
        // watcher on the bus the reply is an error, which counts as not ready yet.
        get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusMessage reply = bus().call(get, QDBus::Block, 1000);
        return reply.type() == QDBusMessage::ReplyMessage
            && reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    };
    // The two trays can come up in either order, and an app started in between would find just one
    // of them.
    return waitFor([&] { return trayOwned() && hostRegistered(); }, 30000);
}

bool TrayWorld::restartHost()
{
    if (!m_host || !m_hostProcess)
        return false;
    m_hostProcess->terminate();
    // Asks politely first, and kills a host that has not ended within 5 seconds.
    if (!m_hostProcess->waitForFinished(5000)) {
        m_hostProcess->kill();
        m_hostProcess->waitForFinished(2000);
    }
    // The ended process object stays in m_processes. Clearing the pointer keeps a failed restart
    // from looking like a running host.
    m_hostProcess = nullptr;
    // The old watcher has to leave the bus first, or startHost() could take its answer for that of
    // the new panel.
    const auto watcherGone = [&] { return !bus().interface()->isServiceRegistered(watcherService).value(); };
    return waitFor(watcherGone, 10000) && startHost(*m_host, m_edge);
}

// Returns as soon as the process runs, without waiting for its icon or windows.
bool TrayWorld::startApp()
{
    m_app = launch(QStringLiteral(TARN_APP_BINARY), {});
    return m_app != nullptr;
}

int TrayWorld::startAgain()
{
    QProcess second;
    second.setProcessEnvironment(childEnvironment());
    second.start(QStringLiteral(TARN_APP_BINARY), {});
    // This also fails at once if the program could not be started, so -1 covers that case too.
    if (!second.waitForFinished(15000)) {
        second.kill();
        second.waitForFinished(1000);
        return -1;
    }
    return second.exitCode();
}

QString TrayWorld::appOutput()
{
    // Reading takes the text out of the buffer, so each call returns what has arrived since the
    // one before.
    return m_app ? QString::fromLocal8Bit(m_app->readAll()) : QString();
}

// An empty list can mean that there are no items or that the watcher did not answer.
QStringList TrayWorld::registeredItems() const
{
    QDBusMessage get
        = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherService << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusMessage reply = bus().call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toStringList();
}

// Takes the largest window of the host's class: one of 1024 x 32 (32768) beats one of 200 x 100
// (20000). Without a match the result is a null rectangle.
QRect TrayWorld::hostArea() const
{
    const QByteArray name = m_host == Host::XEmbed ? "trayer" : "xfce4-panel";
    QRect area;
    for (const TopLevel &window : viewableTopLevels(m_x)) {
        if (window.wmClass.toLower().contains(name)
            && window.geometry.width() * window.geometry.height() > area.width() * area.height())
            area = window.geometry;
    }
    return area;
}

QImage TrayWorld::screenshot() const
{
    xcb_screen_t *screen = firstScreen(m_x);
    // An image of the root includes the windows that lie on it. QImage merely points at the
    // reply's data, which is freed on return, so the result has to be a deep copy.
    XReply<xcb_get_image_reply_t> image(
        xcb_get_image_reply(m_x,
                            xcb_get_image(m_x, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                                          screen->height_in_pixels, ~0U),
                            nullptr),
        &std::free);
    if (!image)
        return {};
    // 24-bit depth travels as 32 bits a pixel, blue first: Qt's RGB32.
    return QImage(xcb_get_image_data(image.get()), screen->width_in_pixels, screen->height_in_pixels,
                  QImage::Format_RGB32)
        .copy();
}

namespace {

// Each channel may be off by 12. For the badge this accepts red from 203 to 227, and green and
// blue from 79 to 103.
bool isNear(QRgb pixel, const QColor &colour)
{
    return std::abs(qRed(pixel) - colour.red()) <= 12 && std::abs(qGreen(pixel) - colour.green()) <= 12
        && std::abs(qBlue(pixel) - colour.blue()) <= 12;
}

} // namespace

int TrayWorld::pixelsNear(const QRect &area, const QColor &colour) const
{
    const QImage shot = screenshot();
    // Clipping keeps the pixel reads inside the image. A failed screenshot has an empty rectangle,
    // so the count is then 0.
    const QRect inside = area.intersected(shot.rect());
    int count = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            count += isNear(shot.pixel(x, y), colour) ? 1 : 0;
    }
    return count;
}

int TrayWorld::iconPixelsInHost() const
{
    const QRect area = hostArea();
    return area.isEmpty() ? 0 : pixelsNear(area, badge);
}

std::optional<QPoint> TrayWorld::iconCentre() const
{
    const QRect area = hostArea();
    const QImage shot = screenshot();
    // Averages the positions of the matching pixels, rounding down: x values of 100, 101 and 103
    // add up to 304 and give 101.
    qint64 sumX = 0, sumY = 0, count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (isNear(shot.pixel(x, y), badge)) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    if (count == 0)
        return std::nullopt;
    return QPoint(int(sumX / count), int(sumY / count));
}

std::optional<QRect> TrayWorld::appWindow(bool panel) const
{
    for (const TopLevel &window : viewableTopLevels(m_x)) {
        if (!window.wmClass.toLower().contains("tarn"))
            continue;
        // The width alone tells the two apart: exactly 360 is the panel, and any other window of
        // at least 60 x 40 counts as a menu. The first match is returned.
        const bool isPanel = window.geometry.width() == 360;
        if (panel && isPanel)
            return window.geometry;
        // A menu: wider than an icon, not the panel.
        if (!panel && !isPanel && window.geometry.width() >= 60 && window.geometry.height() >= 40)
            return window.geometry;
    }
    return std::nullopt;
}

std::optional<QRect> TrayWorld::panelWindow() const
{
    return appWindow(true);
}

std::optional<QRect> TrayWorld::menuWindow() const
{
    return appWindow(false);
}

std::optional<QRect> TrayWorld::hostMenuWindow() const
{
    for (const TopLevel &window : viewableTopLevels(m_x)) {
        if (!window.wmClass.toLower().contains("tarn") && window.geometry.width() >= 60
            && window.geometry.height() >= 40 && isPopupMenu(m_x, window.window))
            return window.geometry;
    }
    return std::nullopt;
}

bool TrayWorld::click(QPoint at, int button)
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(childEnvironment());
    // Moving and clicking go into one xdotool run, so the pointer is in place before the button
    // goes down. Success means that xdotool sent the events, not that a window has reacted.
    xdotool.start(QStringLiteral("xdotool"),
                  { QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QString::number(button) });
    return xdotool.waitForFinished(5000) && xdotool.exitCode() == 0;
}

bool TrayWorld::keys(const QStringList &names)
{
    QProcess xdotool;
    xdotool.setProcessEnvironment(childEnvironment());
    // The names go into one key command, which presses them in the order given.
    xdotool.start(QStringLiteral("xdotool"), QStringList { QStringLiteral("key") } + names);
    return xdotool.waitForFinished(5000) && xdotool.exitCode() == 0;
}
