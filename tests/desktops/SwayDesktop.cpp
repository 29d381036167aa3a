/*
 * Builds a private sway session with waybar as its tray host and works it through outside tools:
 * swaymsg for windows, grim for pictures, wtype for keys and a Python script for the pointer. The
 * order in start() matters, because steps yield what environment() passes to later ones: first the
 * bus address, then the display and socket names that sway reports. When the test runs as root,
 * command() wraps programs so that they run as an unprivileged user, which is why files are copied
 * and handed over before the first launch.
 */
#include "SwayDesktop.h"

#include "BusConfig.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QColor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <unistd.h>

namespace {

const QString busName = QStringLiteral("tarn-sway-desktop");
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
// The desktop's user when the test runs as root: sway will not run as root.
constexpr uid_t desktopUser = 65534;
// The badge's red, as the tray icon draws it.
const QColor badge(215, 91, 91);
// Keep equal to the height in waybarConfig: iconCentre() searches only this many rows from the top
// of the screen.
constexpr int barHeight = 30;

// The tolerance covers the sum of the three channel differences, not each one. Against the badge's
// (215, 91, 91), a pixel of (205, 100, 95) differs by 10 + 9 + 4 = 23 and counts as near; a sum of
// exactly 40 still does.
bool isNear(QRgb pixel, const QColor &colour, int tolerance = 40)
{
    return std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green())
        + std::abs(qBlue(pixel) - colour.blue())
        <= tolerance;
}

// The app's icon is waybar's only tray item; nothing else on the bar.
const char *swayConfig = R"(output HEADLESS-1 mode %1x%2
xwayland enable
exec env > %3
bar {
    swaybar_command waybar
}
)";

const char *waybarConfig = R"({ "layer": "top", "position": "top", "height": 30, "modules-right": ["tray"],
  "tray": { "icon-size": 20, "spacing": 6 } }
)";

} // namespace

// Error output is kept apart because start() and click() read whole lines of standard output as
// answers: the bus address and the pointer's ok.
SwayDesktop::SwayDesktop()
    : DesktopSession(busName, QProcess::SeparateChannels)
{ }

QStringList SwayDesktop::missingPrograms()
{
    QStringList missing = missingOf({ "sway", "swaymsg", "waybar", "grim", "wtype", "Xwayland", "dbus-daemon",
                                      "gnome-keyring-daemon", "python3", "setpriv" });
    // A python3 elsewhere on PATH is not enough; this one has to be executable as well.
    if (!QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
        missing.append(QStringLiteral("/usr/bin/python3"));
    return missing;
}

// Entries appear as start() learns their values, so sway itself is launched with the bus but
// without a display to connect to. m_swaySocket is set together with m_display, so one check
// covers both.
QProcessEnvironment SwayDesktop::environment() const
{
    QProcessEnvironment environment = baseEnvironment();
    if (!m_busAddress.isEmpty())
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
    if (!m_display.isEmpty()) {
        // A fixed name is enough because start() gives up if sway took another socket.
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-1"));
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("SWAYSOCK"), m_swaySocket);
    }
    return environment;
}

QStringList SwayDesktop::command(const QString &program, const QStringList &arguments) const
{
    if (!m_asNobody)
        return DesktopSession::command(program, arguments);
    // For grim with "-" this gives setpriv --reuid=65534 --regid=65534 --clear-groups grim -.
    // Clearing the groups drops root's supplementary ones. setpriv replaces itself with the
    // program, so the QProcess still stands for the program itself.
    return QStringList { QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(desktopUser),
                         QStringLiteral("--regid=%1").arg(desktopUser), QStringLiteral("--clear-groups"), program }
    + arguments;
}

QString SwayDesktop::start()
{
    if (!m_scratch.isValid())
        return QStringLiteral("no scratch folder");
    // Has to be settled before the first launch, since command() depends on it.
    m_asNobody = ::geteuid() == 0;
    const QDir scratch(m_scratch.path());
    for (const char *folder : { "runtime", "home/.config/waybar", "home/.local/share" })
        scratch.mkpath(QString::fromLatin1(folder));
    // The bus is given a folder instead of a socket path, so the daemon picks the socket's name
    // and its real address is known only from its output. In sway's configuration %1x%2 becomes
    // 1280x800 and %3 the file that is polled further down.
    if (!writeFile(scratch.filePath(QStringLiteral("bus.conf")),
                   testsupport::busConfig(testsupport::BusType::session,
                                          QStringLiteral("unix:dir=") + scratch.filePath(QStringLiteral("runtime"))))
        || !writeFile(scratch.filePath(QStringLiteral("sway.conf")),
                      QString::fromLatin1(swayConfig)
                          .arg(width)
                          .arg(height)
                          .arg(scratch.filePath(QStringLiteral("home/env.txt")))
                          .toUtf8())
        || !writeFile(scratch.filePath(QStringLiteral("home/.config/waybar/config")), waybarConfig))
        return QStringLiteral("cannot write the desktop's configuration");
    // The desktop's user may not reach the build tree (a checkout under
    // /root): the app and the pointer run from copies it can read.
    m_appCopy = scratch.filePath(QStringLiteral("tarn"));
    m_pointerCopy = scratch.filePath(QStringLiteral("virtual_pointer.py"));
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    const auto runnable = readable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    // QFile::copy refuses to overwrite, so a second start() on the same object fails here; make a
    // new desktop instead.
    if (!QFile::copy(QStringLiteral(TARN_APP_BINARY), m_appCopy)
        || !QFile::copy(QStringLiteral(TARN_DESKTOPS_DIR "/virtual_pointer.py"), m_pointerCopy)
        || !QFile::setPermissions(m_appCopy, runnable) || !QFile::setPermissions(m_pointerCopy, readable))
        return QStringLiteral("cannot copy the app and the pointer for the desktop's user");
    // The desktop's user must reach its files; the runtime folder is its alone.
    QFile::setPermissions(m_scratch.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther
                              | QFile::ReadGroup | QFile::ExeGroup);
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (m_asNobody) {
        // Only the listed paths change owner, not what lies beneath them. A further folder that
        // the desktop's programs must write to needs its own entry, along with any new parents.
        // bus.conf, sway.conf and the two copies stay with root.
        for (const char *path : { "runtime", "home", "home/.config", "home/.config/waybar",
                                  "home/.config/waybar/config", "home/.local", "home/.local/share" }) {
            if (::chown(scratch.filePath(QString::fromLatin1(path)).toLocal8Bit().constData(), desktopUser, desktopUser)
                != 0)
                return QStringLiteral("cannot hand %1 to the desktop's user").arg(QString::fromLatin1(path));
        }
    }

    QProcess *bus = launch(QStringLiteral("dbus-daemon"),
                           { QStringLiteral("--config-file=%1").arg(scratch.filePath(QStringLiteral("bus.conf"))),
                             QStringLiteral("--nofork"), QStringLiteral("--print-address=1") },
                           environment());
    if (!bus || !testsupport::waitUntil([&] { return bus->canReadLine(); }, 10000))
        return QStringLiteral("dbus-daemon did not start");
    // This line is both the sign that the daemon is listening and the address that environment()
    // passes on from here.
    m_busAddress = QString::fromUtf8(bus->readLine().trimmed());
    QDBusConnection connection = QDBusConnection::connectToBus(m_busAddress, busName);
    if (!connection.isConnected())
        return QStringLiteral("cannot reach the private session bus");

    if (!startKeyring())
        return QStringLiteral("gnome-keyring-daemon did not start");
    // A started process does not own its bus name at once, and an app launched too early could
    // find no Secret Service.
    if (!testsupport::waitUntil(
            [&] {
                return connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value();
            },
            15000))
        return QStringLiteral("the keyring did not come up on the bus");

    // These settings go to sway alone: wlroots then uses a headless output, accepts having no
    // input devices and draws in software, so neither a screen nor a GPU is needed.
    QProcessEnvironment swayEnvironment = environment();
    swayEnvironment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
    swayEnvironment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
    swayEnvironment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
    QProcess *sway = launch(QStringLiteral("sway"),
                            { QStringLiteral("-c"), scratch.filePath(QStringLiteral("sway.conf")) }, swayEnvironment);
    if (!sway)
        return QStringLiteral("sway did not start");
    // Its start-up command writes the environment sway gives its clients.
    QMap<QString, QString> given;
    // Polled, because the file may be missing or incomplete at first. Lines are split at the first
    // equals sign, so A=b=c gives A the value b=c, and lines without a name are passed over. Both
    // names must be present before the wait ends.
    const auto readEnvironment = [&] {
        QFile file(scratch.filePath(QStringLiteral("home/env.txt")));
        if (!file.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray &line : file.readAll().split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals > 0)
                given.insert(QString::fromUtf8(line.left(equals)), QString::fromUtf8(line.mid(equals + 1)));
        }
        return given.contains(QStringLiteral("SWAYSOCK")) && given.contains(QStringLiteral("DISPLAY"));
    };
    if (!testsupport::waitUntil(readEnvironment, 15000))
        return QStringLiteral("sway did not come up: %1").arg(QString::fromUtf8(sway->readAll().right(2000)));
    // Clients are told wayland-1 by environment(), so with any other socket they would fail to
    // connect later, with a less clear message.
    if (given.value(QStringLiteral("WAYLAND_DISPLAY")) != QLatin1String("wayland-1"))
        return QStringLiteral("sway took the socket %1").arg(given.value(QStringLiteral("WAYLAND_DISPLAY")));
    m_display = given.value(QStringLiteral("DISPLAY"));
    m_swaySocket = given.value(QStringLiteral("SWAYSOCK"));

    // sway starts waybar, so there is no QProcess to watch and the bus is asked instead. Until the
    // watcher is there the call returns an error, which counts as not registered. Waiting here
    // keeps the app from starting before there is a tray to join.
    const auto hostRegistered = [&] {
        QDBusMessage get
            = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                             QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusMessage reply = connection.call(get, QDBus::Block, 1000);
        return reply.type() == QDBusMessage::ReplyMessage
            && reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    };
    if (!testsupport::waitUntil(hostRegistered, 20000))
        return QStringLiteral("waybar's tray did not register");

    m_pointer = launch(QStringLiteral("python3"), { m_pointerCopy, QString::number(width), QString::number(height) },
                       environment());
    // The order of the checks matters: the pointer is tested for null first, and its line is read
    // only once it is complete. Taking this first ok here also leaves click() to count only the
    // answers to its own commands.
    if (!m_pointer || !testsupport::waitUntil([&] { return m_pointer->canReadLine(); }, 10000)
        || m_pointer->readLine().trimmed() != "ok")
        return QStringLiteral("no virtual pointer: %1")
            .arg(QString::fromUtf8(m_pointer ? m_pointer->readAllStandardError() : QByteArray()));
    return {};
}

// Runs the copy that start() made, so start() has to come first. True means that the process
// started; its tray item and window may come later.
bool SwayDesktop::startApp(const QString &apiBase)
{
    QProcessEnvironment appEnvironment = environment();
    appEnvironment.insert(QStringLiteral("TARN_API_BASE"), apiBase);
    // No QT_QPA_PLATFORM: the app picks its own way onto this desktop.
    m_app = launch(m_appCopy, {}, appEnvironment);
    return m_app != nullptr;
}

// An empty list stands for a failed call as well as for no items, so a caller that polls can treat
// both as not yet.
QStringList SwayDesktop::registeredItems() const
{
    QDBusMessage get
        = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"),
                                         QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << watcherService << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusMessage reply = QDBusConnection(busName).call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toStringList();
}

// Looks for the badge's red, so the icon is found only while it carries the badge, and the point
// returned is the centre of the red area, not of the whole icon.
std::optional<QPoint> SwayDesktop::iconCentre() const
{
    const QImage shot = screenshot();
    if (shot.isNull())
        return std::nullopt;
    QRect found;
    for (int y = 0; y < barHeight && y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            // Uniting with the initially null rectangle gives the pixel's own, so the first match
            // sets the box and later ones stretch it.
            if (isNear(shot.pixel(x, y), badge))
                found = found.united(QRect(x, y, 1, 1));
        }
    }
    // The box's area is compared, not the number of red pixels: 4 by 4 gives 16 and is dismissed
    // as a stray match, 5 by 4 gives 20 and passes. With no match the area is 0.
    if (found.width() * found.height() < 20)
        return std::nullopt;
    return found.center();
}

std::optional<SwayDesktop::Window> SwayDesktop::panelWindow() const
{
    QByteArray tree;
    if (!run(QStringLiteral("swaymsg"), { QStringLiteral("-t"), QStringLiteral("get_tree"), QStringLiteral("-r") },
             &tree))
        return std::nullopt;
    std::optional<Window> found;
    // Goes through the tree depth first and keeps the first match, although the walk runs on to
    // the end. A std::function is used so that the lambda can call itself.
    const std::function<void(const QJsonObject &)> walk = [&](const QJsonObject &node) {
        // A node that carries no visible entry is taken as visible.
        if (node.value(QLatin1String("name")).toString() == QLatin1String("TARN")
            && node.value(QLatin1String("visible")).toBool(true) && !found) {
            const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
            const QJsonObject inner = node.value(QLatin1String("window_rect")).toObject();
            Window window;
            // window_rect is relative to rect, so adding them gives the content's place on the
            // screen: a rect at (300, 200) with a window_rect at (2, 24) gives (302, 224). The
            // size is the content's alone, without border or title bar.
            window.rect
                = QRect(rect.value(QLatin1String("x")).toInt() + inner.value(QLatin1String("x")).toInt(),
                        rect.value(QLatin1String("y")).toInt() + inner.value(QLatin1String("y")).toInt(),
                        inner.value(QLatin1String("width")).toInt(), inner.value(QLatin1String("height")).toInt());
            window.focused = node.value(QLatin1String("focused")).toBool();
            found = window;
        }
        // sway lists floating windows apart from tiled ones, so both lists have to be searched.
        for (const char *children : { "nodes", "floating_nodes" }) {
            for (const QJsonValue &child : node.value(QLatin1String(children)).toArray())
                walk(child.toObject());
        }
    };
    // Output that is not valid JSON becomes an empty object, which matches nothing and gives
    // nullopt.
    walk(QJsonDocument::fromJson(tree).object());
    return found;
}

QImage SwayDesktop::screenshot() const
{
    QByteArray png;
    // With "-" grim writes the PNG to standard output, so no file has to be shared with the
    // desktop's user. Data that does not decode gives a null image.
    if (!run(QStringLiteral("grim"), { QStringLiteral("-") }, &png))
        return {};
    return QImage::fromData(png, "PNG").convertToFormat(QImage::Format_RGB32);
}

bool SwayDesktop::click(QPoint at, int button)
{
    if (!m_pointer)
        return false;
    // Two commands are sent, and the wait below expects an ok for each.
    m_pointer->write(QStringLiteral("move %1 %2\nclick %3\n").arg(at.x()).arg(at.y()).arg(button).toUtf8());
    int answers = 0;
    return testsupport::waitUntil(
        [&] {
            // The count is kept between polls, so the answers may arrive separately: one ok now
            // and one later still make two. Other lines are dropped, and a missing ok ends in
            // false after five seconds.
            while (m_pointer->canReadLine())
                answers += m_pointer->readLine().trimmed() == "ok" ? 1 : 0;
            return answers >= 2;
        },
        5000);
}

// For "ab" and Return the call is wtype -d 25 -k Shift_L ab -k Return, where 25 is the delay
// between keys in milliseconds. The result tells whether wtype succeeded, not whether a window
// took the keys.
bool SwayDesktop::type(const QString &text, const QString &thenKey)
{
    // Each wtype is a new keyboard with its own keymap; Xwayland loses the
    // first key after the seat switches keymaps, so a Shift goes first.
    // Unhurried, as a person types: keys sent back to back can be lost too.
    QStringList arguments { QStringLiteral("-d"), QStringLiteral("25"), QStringLiteral("-k"),
                            QStringLiteral("Shift_L") };
    if (!text.isEmpty())
        arguments << text;
    if (!thenKey.isEmpty())
        arguments << QStringLiteral("-k") << thenKey;
    return run(QStringLiteral("wtype"), arguments);
}

// With no text, just the leading Shift and the named key are sent.
bool SwayDesktop::key(const QString &name)
{
    return type({}, name);
}
