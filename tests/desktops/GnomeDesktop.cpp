/*
 * Builds a private GNOME session, then drives and inspects it mostly by running JavaScript inside
 * the shell over D-Bus. start() has to succeed first: it fills the scratch folder, brings up
 * buses, keyring and shell in that order, and ends by storing the X display and its authority
 * file. environment() adds those two to whatever is launched later, the app included. The window,
 * tray, paint and input methods go through eval(), which uses the connection registered under
 * busName. An empty optional from a query can mean a failed call as well as an absent item.
 */
#include "GnomeDesktop.h"

#include "BusConfig.h"
#include "TestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace {

// start() registers its bus connection with Qt under this name, and eval, screenshot and
// activateItem look it up again by the same name.
const QString busName = QStringLiteral("tarn-gnome-desktop");
// Used for the extension's folder and the enabled-extensions setting, and repeated by hand as the
// uuid in the metadata below. GNOME Shell rejects an extension whose folder name and uuid differ,
// so change them together.
const QString extensionId = QStringLiteral("tarn-test@tarn.test");

// Eval and Screenshot answer only in unsafe mode; GNOME 43 has no switch for it.
const char *extensionMetadata = R"({ "uuid": "tarn-test@tarn.test", "name": "TARN test",
  "description": "Lets a test look through Eval and Screenshot", "shell-version": ["43"] }
)";
// The flag is also the sign of readiness that start() waits for: it can be read through Eval only
// after enable() has run.
const char *extensionScript = R"(function init() {
    return { enable() { global.context.unsafe_mode = true; }, disable() {} };
}
)";

// One pointer and one keyboard, made once and kept on the shell's global.
const char *inputDevices = R"(const { Clutter, GLib } = imports.gi;
const seat = Clutter.get_default_backend().get_default_seat();
if (!global.tarnPointer)
    global.tarnPointer = seat.create_virtual_device(Clutter.InputDeviceType.POINTER_DEVICE);
if (!global.tarnKeyboard)
    global.tarnKeyboard = seat.create_virtual_device(Clutter.InputDeviceType.KEYBOARD_DEVICE);
const now = () => GLib.get_monotonic_time();
)";

} // namespace

GnomeDesktop::GnomeDesktop()
    : DesktopSession(busName, QProcess::MergedChannels)
{ }

QStringList GnomeDesktop::missingPrograms()
{
    QStringList missing
        = missingOf({ "gnome-shell", "Xwayland", "gjs", "dbus-daemon", "gsettings", "gnome-keyring-daemon" });
    // The extension is not a program on PATH, so its system-wide folder is checked and a package
    // name is reported instead.
    if (!QFileInfo::exists(QStringLiteral("/usr/share/gnome-shell/extensions/ubuntu-appindicators@ubuntu.com")))
        missing.append(QStringLiteral("gnome-shell-extension-appindicator"));
    return missing;
}

// The result changes during start(): before m_display is set, programs get just the private buses
// and cache folder, and afterwards the Wayland and X displays too. Ask for it afresh at each
// launch instead of keeping a copy.
QProcessEnvironment GnomeDesktop::environment() const
{
    const QDir scratch(m_scratch.path());
    QProcessEnvironment environment = baseEnvironment();
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), scratch.filePath(QStringLiteral("home/.cache")));
    // Both bus addresses follow from the scratch path, so they are known before the daemons run
    // and the daemons can be told to listen there.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=%1").arg(scratch.filePath(QStringLiteral("runtime/bus"))));
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                       QStringLiteral("unix:path=%1").arg(scratch.filePath(QStringLiteral("system_bus"))));
    if (!m_display.isEmpty()) {
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-tarn"));
        environment.insert(QStringLiteral("DISPLAY"), m_display);
        environment.insert(QStringLiteral("XAUTHORITY"), m_xauthority);
    }
    return environment;
}

// Blocks for up to five seconds. Eval replies with a success flag and a string, so a script that
// throws gives nullopt just as a refused or timed-out call does.
std::optional<QJsonValue> GnomeDesktop::eval(const QString &script) const
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(QStringLiteral("org.gnome.Shell"), QStringLiteral("/org/gnome/Shell"),
                                         QStringLiteral("org.gnome.Shell"), QStringLiteral("Eval"));
    call << script;
    const QDBusMessage reply = QDBusConnection(busName).call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2
        || !reply.arguments().at(0).toBool())
        return std::nullopt;
    // The shell answers with the value in JSON.
    const QByteArray text = reply.arguments().at(1).toString().toUtf8();
    // A QJsonDocument holds an array or an object, not a bare value, so the text is wrapped first:
    // true becomes [true] and element 0 is the answer. Empty text becomes [null]. Text that is not
    // JSON gives an undefined value, not nullopt, which callers' toBool and toArray turn into
    // false and an empty array.
    return QJsonDocument::fromJson("[" + (text.isEmpty() ? QByteArray("null") : text) + "]").array().at(0);
}

// Each failure returns at once with its reason; processes already launched stay with the base
// class until the desktop is destroyed.
QString GnomeDesktop::start()
{
    if (!m_scratch.isValid())
        return QStringLiteral("no scratch folder");
    const QDir scratch(m_scratch.path());
    const QString extension = QStringLiteral("home/.local/share/gnome-shell/extensions/") + extensionId;
    for (const QString &folder :
         { QStringLiteral("runtime"), QStringLiteral("home/.config"), QStringLiteral("home/.cache"), extension })
        scratch.mkpath(folder);
    // A runtime folder has to be private to its owner by the XDG rules, while mkpath leaves the
    // mode to the umask.
    QFile::setPermissions(scratch.filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!writeFile(scratch.filePath(extension + QStringLiteral("/metadata.json")), extensionMetadata)
        || !writeFile(scratch.filePath(extension + QStringLiteral("/extension.js")), extensionScript)
        || !writeFile(
            scratch.filePath(QStringLiteral("system.conf")),
            testsupport::busConfig(testsupport::BusType::system,
                                   QStringLiteral("unix:path=") + scratch.filePath(QStringLiteral("system_bus")))))
        return QStringLiteral("cannot write the desktop's files");

    // A system bus of its own: without one the shell dies in its login code.
    QProcess *systemBus
        = launch(QStringLiteral("dbus-daemon"),
                 { QStringLiteral("--config-file=%1").arg(scratch.filePath(QStringLiteral("system.conf"))),
                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1") },
                 environment());
    // The session bus starts services (dconf, the shell's helpers) with this
    // environment, so they too keep to the scratch home.
    QProcess *sessionBus
        = launch(QStringLiteral("dbus-daemon"),
                 { QStringLiteral("--session"),
                   QStringLiteral("--address=%1").arg(environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"))),
                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1") },
                 environment());
    // --print-address=1 makes a daemon write a line once it is listening, so a readable line means
    // ready, not merely started. The lines are left unread because both addresses were chosen
    // here.
    if (!systemBus || !sessionBus
        || !testsupport::waitUntil([&] { return systemBus->canReadLine() && sessionBus->canReadLine(); }, 10000))
        return QStringLiteral("the buses did not start");
    if (!QDBusConnection::connectToBus(environment().value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")), busName)
             .isConnected())
        return QStringLiteral("cannot reach the private session bus");

    // Set before the shell is launched so that it finds both extensions enabled as it starts, and
    // after the session bus is up because dconf is reached through it.
    if (!run(QStringLiteral("gsettings"),
             { QStringLiteral("set"), QStringLiteral("org.gnome.shell"), QStringLiteral("disable-user-extensions"),
               QStringLiteral("false") })
        || !run(QStringLiteral("gsettings"),
                { QStringLiteral("set"), QStringLiteral("org.gnome.shell"), QStringLiteral("enabled-extensions"),
                  QStringLiteral("['ubuntu-appindicators@ubuntu.com', '%1']").arg(extensionId) }))
        return QStringLiteral("gsettings could not enable the extensions");

    if (!startKeyring())
        return QStringLiteral("gnome-keyring-daemon did not start");

    // The socket name has to equal the WAYLAND_DISPLAY that environment() gives to clients.
    // m_display is still empty here, so the shell is not handed its own socket as a display to
    // connect to. The monitor argument comes out as 1280x800.
    QProcess *shell
        = launch(QStringLiteral("gnome-shell"),
                 { QStringLiteral("--headless"), QStringLiteral("--wayland"), QStringLiteral("--virtual-monitor"),
                   QStringLiteral("%1x%2").arg(width).arg(height), QStringLiteral("--wayland-display=wayland-tarn") },
                 environment());
    if (!shell)
        return QStringLiteral("gnome-shell did not start");
    // While the shell is loading, eval gives nullopt, which value_or and toBool reduce to false,
    // so the wait simply goes on.
    if (!testsupport::waitUntil(
            [&] { return eval(QStringLiteral("global.context.unsafe_mode")).value_or(QJsonValue()).toBool(); },
            30000)) {
        qWarning().noquote() << "gnome-shell said:" << QString::fromUtf8(shell->readAll());
        return QStringLiteral("the shell did not come up with its extensions (%1)")
            .arg(shell->state() == QProcess::Running ? QStringLiteral("still starting") : QStringLiteral("it ended"));
    }
    // A session starts in the overview, where windows are only thumbnails:
    // leave it once the start-up animation is over.
    const auto inOverview = [&] {
        // Each poll acts as well as asks: hide() runs only when start-up is over and no animation
        // is under way, and the script's last expression is the answer. A failed call counts as
        // still in the overview, so a shell that stops answering is not taken for a ready one.
        return eval(QStringLiteral(R"(const main = imports.ui.main;
if (!main.layoutManager._startingUp && main.overview.visible && !main.overview.animationInProgress)
    main.overview.hide();
main.layoutManager._startingUp || main.overview.visible)"))
            .value_or(QJsonValue(true))
            .toBool();
    };
    if (!testsupport::waitUntil([&] { return !inOverview(); }, 15000))
        return QStringLiteral("the shell stayed in the overview");
    // The shell chooses the X display number itself, so it is read from the shell's own process
    // environment.
    const QString display = eval(QStringLiteral("imports.gi.GLib.getenv('DISPLAY')")).value_or(QJsonValue()).toString();
    QDir runtime(scratch.filePath(QStringLiteral("runtime")));
    // The authority file's ending differs from run to run, hence the pattern; its leading dot
    // makes QDir::Hidden necessary.
    const QStringList auth
        = runtime.entryList({ QStringLiteral(".mutter-Xwaylandauth.*") }, QDir::Files | QDir::Hidden);
    if (display.isEmpty() || auth.isEmpty())
        return QStringLiteral("the shell runs no Xwayland");
    m_display = display;
    m_xauthority = runtime.filePath(auth.constFirst());
    return {};
}

// Call after a successful start(), when environment() has the displays. True says that the process
// started, not that its tray item or window exists yet; poll trayItem() or panelWindow() for
// those.
bool GnomeDesktop::startApp(const QString &apiBase)
{
    QProcessEnvironment appEnvironment = environment();
    appEnvironment.insert(QStringLiteral("TARN_API_BASE"), apiBase);
    // What the app heard from the tray host, for a failure's report.
    appEnvironment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.qpa.tray=true"));
    // No QT_QPA_PLATFORM: the app picks its own way onto this desktop.
    m_app = launch(QStringLiteral(TARN_APP_BINARY), {}, appEnvironment);
    return m_app != nullptr;
}

std::optional<QRect> GnomeDesktop::trayItem() const
{
    // The extension's buttons sit in the panel's statusArea under keys with this prefix, and the
    // first one found is used. If it is hidden or off the stage the box stays empty, which the
    // size check turns into nullopt.
    const std::optional<QJsonValue> found = eval(QStringLiteral(R"(
const area = imports.ui.main.panel.statusArea;
const key = Object.keys(area).find(k => k.startsWith('appindicator-'));
let box = [];
if (key && area[key].visible && area[key].get_stage()) {
    const [x, y] = area[key].get_transformed_position();
    const [w, h] = area[key].get_transformed_size();
    box = [x, y, w, h];
}
box)"));
    if (!found)
        return std::nullopt;
    const QJsonArray box = found->toArray();
    if (box.size() != 4)
        return std::nullopt;
    // Transformed coordinates can be fractional, so they are rounded to whole pixels: 1180.5
    // becomes 1181.
    return QRect(qRound(box[0].toDouble()), qRound(box[1].toDouble()), qRound(box[2].toDouble()),
                 qRound(box[3].toDouble()));
}

std::optional<GnomeDesktop::Window> GnomeDesktop::panelWindow() const
{
    // The first matching window is used. The frame rectangle leaves out the invisible shadow
    // margin around a client-decorated window, so it fits what a screenshot shows.
    const std::optional<QJsonValue> found = eval(QStringLiteral(R"(
const shown = global.get_window_actors().map(a => a.meta_window)
    .filter(w => w.get_title() === 'TARN' && w.showing_on_its_workspace() && !w.minimized);
let box = [];
if (shown.length > 0) {
    const r = shown[0].get_frame_rect();
    box = [r.x, r.y, r.width, r.height, shown[0].has_focus(), !shown[0].is_skip_taskbar()];
}
box)"));
    if (!found)
        return std::nullopt;
    const QJsonArray box = found->toArray();
    // The script returns six values or none, in the order of Window's fields: four for the
    // rectangle, then focus and task list. Change both sides together.
    if (box.size() != 6)
        return std::nullopt;
    return Window { QRect(box[0].toInt(), box[1].toInt(), box[2].toInt(), box[3].toInt()), box[4].toBool(),
                    box[5].toBool() };
}

bool GnomeDesktop::painting() const
{
    // The first call hooks a counter to the stage's after-paint signal and keeps it on the shell's
    // global, so later calls reuse it without connecting again. Each call requests a redraw and
    // returns the count so far, or -1 if the script could not run.
    const auto askForFrame = [this] {
        return eval(QStringLiteral(R"(
if (global.tarnFrames === undefined) {
    global.tarnFrames = 0;
    global.stage.connect('after-paint', () => { global.tarnFrames++; });
}
global.stage.queue_redraw();
global.tarnFrames)"))
            .value_or(QJsonValue(-1))
            .toInt(-1);
    };
    const int before = askForFrame();
    // If the first count is 7, an answer of 8 proves that a frame was painted in between. A later
    // -1 keeps the wait going, while a first -1 gives false without waiting.
    return before >= 0 && testsupport::waitUntil([&] { return askForFrame() > before; }, 2000);
}

QImage GnomeDesktop::screenshot() const
{
    const QString path = QDir(m_scratch.path()).filePath(QStringLiteral("screen.png"));
    // Removing the previous picture keeps a shot that was never written from passing for a new
    // one.
    QFile::remove(path);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("/org/gnome/Shell/Screenshot"),
        QStringLiteral("org.gnome.Shell.Screenshot"), QStringLiteral("Screenshot"));
    // The two flags leave the pointer out of the picture and suppress the flash.
    call << false << false << path;
    const QDBusMessage reply = QDBusConnection(busName).call(call, QDBus::Block, 10000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    // A file that cannot be loaded gives a null image, the same result as a failed call.
    return QImage(path).convertToFormat(QImage::Format_RGB32);
}

bool GnomeDesktop::click(QPoint at, int clicks)
{
    // The position is in stage coordinates, those trayItem() reports. Presses and releases follow
    // without a pause, so two clicks can register as a double click. True means that the script
    // ran, not that a window reacted.
    const QString script = QString::fromLatin1(inputDevices)
        + QStringLiteral(R"(
global.tarnPointer.notify_absolute_motion(now(), %1, %2);
for (let i = 0; i < %3; i++) {
    global.tarnPointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.PRESSED);
    global.tarnPointer.notify_button(now(), Clutter.BUTTON_PRIMARY, Clutter.ButtonState.RELEASED);
}
'ok')")
              .arg(at.x())
              .arg(at.y())
              .arg(clicks);
    return eval(script).has_value();
}

bool GnomeDesktop::type(const QString &text, const QString &thenKey)
{
    // Characters go in as numbers, so quotes or backslashes in the text cannot break the script.
    // For "ab" with Return the list holds unicode_to_keysym(97), unicode_to_keysym(98) and
    // KEY_Return; JavaScript accepts the trailing comma.
    QString keyvals;
    for (const QChar c : text)
        keyvals += QStringLiteral("Clutter.unicode_to_keysym(%1),").arg(c.unicode());
    // The name is pasted in as it stands, so give it without the prefix and in Clutter's spelling,
    // such as Return or Escape.
    if (!thenKey.isEmpty())
        keyvals += QStringLiteral("Clutter.KEY_%1,").arg(thenKey);
    const QString script = QString::fromLatin1(inputDevices)
        + QStringLiteral(R"(
for (const keyval of [%1]) {
    global.tarnKeyboard.notify_keyval(now(), keyval, Clutter.KeyState.PRESSED);
    global.tarnKeyboard.notify_keyval(now(), keyval, Clutter.KeyState.RELEASED);
}
'ok')")
              .arg(keyvals);
    return eval(script).has_value();
}

bool GnomeDesktop::activateItem(QPoint point) const
{
    const QDBusConnection bus(busName);
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    const QStringList items = reply.arguments().constFirst().value<QDBusVariant>().variant().toStringList();
    // No item means that the app has not registered, and with several it would be unclear which is
    // the app's; both give false.
    if (items.size() != 1)
        return false;
    // The extension lists "<bus name>@<object path>".
    const QString entry = items.first();
    // ":1.42@/StatusNotifierItem" has its @ at index 5, giving the service ":1.42" and the path
    // "/StatusNotifierItem". An entry without @ is taken whole as the service, with the default
    // path.
    const qsizetype at = entry.indexOf(u'@');
    const QString service = at > 0 ? entry.left(at) : entry;
    const QString path = at > 0 ? entry.mid(at + 1) : QStringLiteral("/StatusNotifierItem");
    QDBusMessage activate = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.kde.StatusNotifierItem"),
                                                           QStringLiteral("Activate"));
    activate << point.x() << point.y();
    return bus.call(activate, QDBus::Block, 2000).type() == QDBusMessage::ReplyMessage;
}
