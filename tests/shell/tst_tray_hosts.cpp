// The tray icon with real tray hosts on a virtual X server: an XEmbed tray
// (trayer) and a StatusNotifierItem host (xfce4-panel), driven from outside
// the app as a person at the desktop would.
#include "SimulatorProcess.h"
#include "TestSupport.h"
#include "TrayWorld.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Upper limit in milliseconds for the polled waits. The QTRY macros go on as soon as their
// condition holds, so a generous value costs time only when a check is about to fail.
constexpr int settleMs = 20000;

// One top-level entry of the exported menu. The id is the handle that a host passes back in an
// Event call to choose the entry.
struct MenuEntry {
    int id = 0;
    QString label;
    bool separator = false;
};

// Where a registered item lives: "service/path", or a bare service.
struct ItemAddress {
    QString service;
    QString path;
};

// Splits at the first slash and keeps that slash in the path, as D-Bus object paths must begin
// with one. ":1.42/Item" gives ":1.42" and "/Item"; a bare ":1.42" gets the default path.
ItemAddress addressOf(const QString &item)
{
    const qsizetype slash = item.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return { item, QStringLiteral("/StatusNotifierItem") };
    return { item.left(slash), item.mid(slash) };
}

// Asks the item for its Menu property through the standard Properties interface. A failed call
// gives an empty string instead of a test failure, so a caller can poll until the item answers.
QString menuPathOf(const QDBusConnection &bus, const ItemAddress &item)
{
    QDBusMessage get = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    // Get wraps its result in a variant, so the value is unwrapped twice: first the variant, then
    // the object path inside it. A value of another type ends up as an empty path.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
}

// The app's exported menu, as the host reads it (com.canonical.dbusmenu).
QList<MenuEntry> exportedMenu(const QDBusConnection &bus, const ItemAddress &item, const QString &menu)
{
    QDBusMessage layoutCall = QDBusMessage::createMethodCall(
        item.service, menu, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
    // Parent 0 is the root of the menu, depth -1 asks for all levels, and an empty name list asks
    // for all properties.
    layoutCall << 0 << -1 << QStringList();
    const QDBusMessage reply = bus.call(layoutCall, QDBus::Block, 5000);
    // The first reply argument is the layout's revision and the second is the layout itself, so a
    // shorter reply cannot be read. As with an error reply, the result is then an empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
        return {};
    const QDBusArgument layout = reply.arguments().at(1).value<QDBusArgument>();
    int rootId = 0;
    QVariantMap rootProperties;
    QList<QDBusVariant> children;
    // A QDBusArgument is read front to back, so these steps must follow the wire order exactly:
    // id, property map, then an array of children. The root's own id and properties are read only
    // to get past them.
    layout.beginStructure();
    layout >> rootId >> rootProperties;
    layout.beginArray();
    while (!layout.atEnd()) {
        QDBusVariant child;
        layout >> child;
        children.append(child);
    }
    layout.endArray();
    layout.endStructure();

    QList<MenuEntry> entries;
    for (const QDBusVariant &child : children) {
        // Each child arrives as a variant holding the same id, properties and children structure
        // as the root.
        const QDBusArgument node = child.variant().value<QDBusArgument>();
        MenuEntry entry;
        QVariantMap properties;
        node.beginStructure();
        node >> entry.id >> properties;
        node.beginArray();
        // Entries of submenus are read and dropped, to bring the reader to the end of the array
        // before it is closed. The result therefore holds the top level only.
        while (!node.atEnd()) {
            QDBusVariant grandchild;
            node >> grandchild;
        }
        node.endArray();
        node.endStructure();
        entry.label = properties.value(QStringLiteral("label")).toString();
        entry.separator = properties.value(QStringLiteral("type")).toString() == QLatin1String("separator");
        // The menu protocol lets an exporter leave out properties that have their default value,
        // so a missing "visible" counts as true. Hidden entries don't reach the result.
        if (properties.value(QStringLiteral("visible"), true).toBool())
            entries.append(entry);
    }
    return entries;
}

// Keeps the menu's order and drops separators, so a test can compare the texts without fixing
// where the dividing lines are.
QStringList labels(const QList<MenuEntry> &entries)
{
    QStringList texts;
    for (const MenuEntry &entry : entries) {
        if (!entry.separator)
            texts.append(entry.label);
    }
    return texts;
}

void saveRender(const QImage &image, const QString &name)
{
    const QDir renders(QDir(testsupport::buildDirectory()).filePath(QStringLiteral("renders")));
    // Creates the renders directory itself, with any missing parents, because saving an image does
    // not create directories.
    renders.mkpath(QStringLiteral("."));
    // A failed QVERIFY returns from this helper only. The test is marked as failed, but the
    // calling test function carries on with its next line.
    QVERIFY(image.save(renders.filePath(name + QStringLiteral(".png"))));
}

// The strip of the screen around a rectangle, for a person to look at.
QImage around(const QImage &shot, const QRect &area, int margin = 40)
{
    // The clip to the screenshot matters for bars at a screen edge: with a margin of 40, an area
    // starting at 0 would start at -40, and QImage::copy would fill the part outside with blank
    // pixels.
    return shot.copy(area.adjusted(-margin, -margin, margin, margin).intersected(shot.rect()));
}

// How far a point lies from a rectangle (0 inside it).
int distance(QPoint point, const QRect &area)
{
    // QRect's right() and bottom() are the last pixels inside, so a point on the edge counts as 0.
    // For an area spanning x 100 to 199 and y 50 to 99, the point (210, 40) gives dx 11 and dy 10,
    // which rounds up to 15.
    const int dx = std::max({ area.left() - point.x(), 0, point.x() - area.right() });
    const int dy = std::max({ area.top() - point.y(), 0, point.y() - area.bottom() });
    return qCeil(std::hypot(dx, dy));
}

// The panel is on screen and painted: most of it is the panel's dark ground.
bool panelIsDrawn(const TrayWorld &world)
{
    const std::optional<QRect> panel = world.panelWindow();
    // The threshold is a quarter of the panel's area: a 400x600 window needs more than 60000
    // pixels near the ground colour. A window that is mapped but not yet painted doesn't pass,
    // which makes this a stricter wait than panelWindow() alone.
    return panel && world.pixelsNear(*panel, QColor(24, 24, 27)) > panel->width() * panel->height() / 4;
}

} // namespace

class TrayHostsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void xembedTrayDocksTheIconAndItsMenuOpensThePanel();
    void statusNotifierHostReadsTheMenuAndOpensThePanel();
    void clickOpensThePanelByTheIcon_data();
    void clickOpensThePanelByTheIcon();
    void itemComesBackWithTheWatcher();
    void activateCarriesTheClickPoint_data();
    void activateCarriesTheClickPoint();
    void appStartedBeforeTheHostMovesIntoIt_data();
    void appStartedBeforeTheHostMovesIntoIt();

private:
    // Declared before m_world, so that it is also destroyed after it: the world is started with
    // this simulator's address.
    std::unique_ptr<SimulatorProcess> m_simulator;
    std::unique_ptr<TrayWorld> m_world;
};

// A skip here, before the first test, skips the whole class, so a machine without the tray
// programs reports a skip and not failures.
void TrayHostsTest::initTestCase()
{
    const QStringList missing = TrayWorld::missingPrograms();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs %1 (scripts/install-deps.sh installs them)")
                             .arg(missing.join(QStringLiteral(", ")))));
}

void TrayHostsTest::init()
{
    m_simulator = std::make_unique<SimulatorProcess>();
    QVERIFY(m_simulator->isRunning());
    m_world = std::make_unique<TrayWorld>();
    // start() reports trouble as text, and an empty string means success. The text becomes the
    // failure message.
    const QString problem = m_world->start(m_simulator->baseUrl());
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
}

void TrayHostsTest::cleanup()
{
    // m_world can be null here, since init() creates it only after the simulator check has passed.
    // The app's output has to be read before the reset below destroys the world.
    if (m_world && QTest::currentTestFailed())
        qWarning().noquote() << "tarn said:" << m_world->appOutput();
    m_world.reset();
    m_simulator.reset();
}

void TrayHostsTest::xembedTrayDocksTheIconAndItsMenuOpensThePanel()
{
    QVERIFY(m_world->startHost(TrayWorld::Host::XEmbed));
    QVERIFY(m_world->startApp());
    QTRY_VERIFY_WITH_TIMEOUT(m_world->iconPixelsInHost() > 20, settleMs);
    // Docked: no window of its own besides the icon.
    QVERIFY(!m_world->panelWindow());
    const QImage docked = m_world->screenshot();
    saveRender(around(docked, m_world->hostArea()), QStringLiteral("tray-xembed-docked"));

    // A left click toggles the panel.
    const QPoint icon = *m_world->iconCentre();
    QVERIFY(m_world->click(icon, 1));
    QTRY_VERIFY_WITH_TIMEOUT(m_world->panelWindow().has_value(), settleMs);
    // Clicks closer together than a double click would be one.
    QTest::qWait(1000);
    QVERIFY(m_world->click(icon, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!m_world->panelWindow().has_value(), settleMs);

    // A right click opens the menu; its first entry opens the panel.
    QTest::qWait(1000);
    QVERIFY(m_world->click(icon, 3));
    QTRY_VERIFY_WITH_TIMEOUT(m_world->menuWindow().has_value(), settleMs);
    const QRect menu = *m_world->menuWindow();
    saveRender(around(m_world->screenshot(), menu.united(m_world->hostArea())), QStringLiteral("tray-xembed-menu"));
    QVERIFY(m_world->keys({ QStringLiteral("Down"), QStringLiteral("Return") }));
    QTRY_VERIFY_WITH_TIMEOUT(panelIsDrawn(*m_world), settleMs);
    // An open menu would take the next click, so the icon is clicked only once the menu is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!m_world->menuWindow().has_value(), settleMs);
    QTest::qWait(1000);
    // Closes the panel that the menu opened. This also leaves no panel on screen, so the one
    // awaited after the second start must come from that start.
    QVERIFY(m_world->click(icon, 1));
    QTRY_VERIFY_WITH_TIMEOUT(!m_world->panelWindow().has_value(), settleMs);

    // A second start hands over to the first, which shows its panel.
    QCOMPARE(m_world->startAgain(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(panelIsDrawn(*m_world), settleMs);
}

void TrayHostsTest::statusNotifierHostReadsTheMenuAndOpensThePanel()
{
    QVERIFY(m_world->startHost(TrayWorld::Host::StatusNotifier));
    QVERIFY(m_world->startApp());
    // Over the bus, not as an XEmbed icon: the host lists the item.
    QTRY_COMPARE_WITH_TIMEOUT(m_world->registeredItems().size(), 1, settleMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_world->iconPixelsInHost() > 20, settleMs);
    saveRender(around(m_world->screenshot(), m_world->hostArea(), 0), QStringLiteral("tray-status-notifier-docked"));

    const ItemAddress item = addressOf(m_world->registeredItems().constFirst());
    QString menuPath;
    // The macro evaluates its condition again on each try, so the assignment inside it repeats the
    // bus call and leaves the last answer in menuPath. An item that is listed but not yet
    // answering is simply asked again.
    QTRY_VERIFY_WITH_TIMEOUT(!(menuPath = menuPathOf(m_world->bus(), item)).isEmpty(), settleMs);
    QList<MenuEntry> menu;
    // The size counts separators as well, so it only shows that a filled menu has arrived. The
    // exact entries are compared next.
    QTRY_VERIFY_WITH_TIMEOUT((menu = exportedMenu(m_world->bus(), item, menuPath)).size() >= 3, settleMs);
    QCOMPARE(labels(menu),
             (QStringList { QStringLiteral("Open TARN"), QStringLiteral("Connect"), QStringLiteral("Quit TARN") }));

    // The host's own menu, drawn from the exported one, on a right click.
    QVERIFY(!m_world->hostMenuWindow());
    // The host menu was just seen to be absent, so the one awaited below is the result of this
    // click.
    QVERIFY(m_world->click(*m_world->iconCentre(), 3));
    QTRY_VERIFY_WITH_TIMEOUT(m_world->hostMenuWindow().has_value(), settleMs);
    const QRect hostMenu = *m_world->hostMenuWindow();
    saveRender(around(m_world->screenshot(), hostMenu.united(m_world->hostArea())),
               QStringLiteral("tray-status-notifier-menu"));
    QVERIFY(m_world->keys({ QStringLiteral("Escape") }));
    QTRY_VERIFY_WITH_TIMEOUT(!m_world->hostMenuWindow().has_value(), settleMs);

    // Choosing "Open TARN" as the host does: an event on the entry.
    QVERIFY(!m_world->panelWindow());
    QDBusMessage event = QDBusMessage::createMethodCall(
        item.service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
    // The arguments are entry id, event name, event data and timestamp. Their D-Bus types must
    // match the signature: the data is wrapped to travel as a variant, and 0u is sent as an
    // unsigned integer where a plain 0 would go as a signed one.
    event << menu.constFirst().id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
    QCOMPARE(m_world->bus().call(event, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(panelIsDrawn(*m_world), settleMs);
    saveRender(around(m_world->screenshot(), *m_world->panelWindow(), 0), QStringLiteral("tray-status-notifier-panel"));
}

void TrayHostsTest::clickOpensThePanelByTheIcon_data()
{
    // The column's name and type must match the QFETCH in the test function.
    QTest::addColumn<bool>("atBottom");
    QTest::newRow("bar along the top") << false;
    QTest::newRow("bar along the bottom") << true;
}

// The host sends the click's point with Activate(x, y); the panel opens by
// it, on the bar's side of the screen, not in a far corner.
void TrayHostsTest::clickOpensThePanelByTheIcon()
{
    QFETCH(bool, atBottom);
    const TrayWorld::Edge edge = atBottom ? TrayWorld::Edge::Bottom : TrayWorld::Edge::Top;
    QVERIFY(m_world->startHost(TrayWorld::Host::StatusNotifier, edge));
    QVERIFY(m_world->startApp());
    QTRY_COMPARE_WITH_TIMEOUT(m_world->registeredItems().size(), 1, settleMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_world->iconCentre().has_value(), settleMs);
    const QPoint icon = *m_world->iconCentre();
    // Confirms that the bar really is on the requested side before the panel's place is judged. On
    // a screen 768 high the centre is at y 383, so an icon at y 12 gives false, as the top row
    // expects.
    QCOMPARE(icon.y() > m_world->screenGeometry().center().y(), edge == TrayWorld::Edge::Bottom);

    QVERIFY(m_world->click(icon, 1));
    QTRY_VERIFY_WITH_TIMEOUT(panelIsDrawn(*m_world), settleMs);
    const QRect panel = *m_world->panelWindow();
    saveRender(around(m_world->screenshot(), panel.united(m_world->hostArea())),
               edge == TrayWorld::Edge::Top ? QStringLiteral("tray-click-top-bar")
                                            : QStringLiteral("tray-click-bottom-bar"));
    QVERIFY2(m_world->screenGeometry().contains(panel),
             qPrintable(QStringLiteral("panel at %1,%2 %3x%4")
                            .arg(panel.x())
                            .arg(panel.y())
                            .arg(panel.width())
                            .arg(panel.height())));
    // Measured to the panel's nearest edge, not its centre, so the panel's size plays no part.
    // With the icon at y 12 and a panel directly below it starting at y 32, the distance is 20.
    QVERIFY2(distance(icon, panel) <= 48,
             qPrintable(QStringLiteral("%1 px from the click").arg(distance(icon, panel))));
    // Not over the bar that holds the icon.
    const QRect bar = m_world->hostArea();
    QVERIFY2(!panel.intersects(bar),
             qPrintable(QStringLiteral("panel %1,%2 %3x%4 over the bar %5,%6 %7x%8, click %9,%10")
                            .arg(panel.x())
                            .arg(panel.y())
                            .arg(panel.width())
                            .arg(panel.height())
                            .arg(bar.x())
                            .arg(bar.y())
                            .arg(bar.width())
                            .arg(bar.height())
                            .arg(icon.x())
                            .arg(icon.y())));

    // The keyboard is the panel's at once: Escape closes it.
    QVERIFY(m_world->keys({ QStringLiteral("Escape") }));
    // No click went to the panel before the key, so its closing shows that it had the keyboard
    // focus from the moment it opened.
    QTRY_VERIFY_WITH_TIMEOUT(!m_world->panelWindow().has_value(), settleMs);
}

// The desktop's panel restarts: its new watcher knows no items, and the app
// hands it its own again.
void TrayHostsTest::itemComesBackWithTheWatcher()
{
    QVERIFY(m_world->startHost(TrayWorld::Host::StatusNotifier));
    QVERIFY(m_world->startApp());
    QTRY_COMPARE_WITH_TIMEOUT(m_world->registeredItems().size(), 1, settleMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_world->iconPixelsInHost() > 20, settleMs);

    QVERIFY(m_world->restartHost());
    QTRY_COMPARE_WITH_TIMEOUT(m_world->registeredItems().size(), 1, settleMs);
    QTRY_VERIFY_WITH_TIMEOUT(m_world->iconPixelsInHost() > 20, settleMs);
    // Still the app's tray icon, not the window it shows without a tray.
    QVERIFY(!m_world->panelWindow());
}

void TrayHostsTest::activateCarriesTheClickPoint_data()
{
    QTest::addColumn<QPoint>("click");
    QTest::addColumn<bool>("trusted");
    // Far from the host's bar along the top: only Activate's own point can
    // bring the panel there.
    QTest::newRow("bottom edge") << QPoint(700, 765) << true;
    QTest::newRow("left edge") << QPoint(3, 500) << true;
    // A point well inside the screen is a host's widget-local one.
    QTest::newRow("inside the screen") << QPoint(400, 400) << false;
}

// The item takes the click's point from the host's Activate(x, y) call.
void TrayHostsTest::activateCarriesTheClickPoint()
{
    QFETCH(QPoint, click);
    QFETCH(bool, trusted);
    QVERIFY(m_world->startHost(TrayWorld::Host::StatusNotifier));
    QVERIFY(m_world->startApp());
    QTRY_COMPARE_WITH_TIMEOUT(m_world->registeredItems().size(), 1, settleMs);
    const ItemAddress item = addressOf(m_world->registeredItems().constFirst());
    QDBusMessage activate = QDBusMessage::createMethodCall(
        item.service, item.path, QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    activate << click.x() << click.y();
    QCOMPARE(m_world->bus().call(activate, QDBus::Block, 5000).type(), QDBusMessage::ReplyMessage);
    QTRY_VERIFY_WITH_TIMEOUT(panelIsDrawn(*m_world), settleMs);
    const QRect panel = *m_world->panelWindow();
    QVERIFY(m_world->screenGeometry().contains(panel));
    const int away = distance(click, panel);
    if (trusted)
        QVERIFY2(away <= 48, qPrintable(QStringLiteral("%1 px from the point").arg(away)));
    else
        QVERIFY2(away > 48 && panel.top() < m_world->screenGeometry().center().y(),
                 qPrintable(QStringLiteral("panel at %1,%2").arg(panel.x()).arg(panel.y())));
}

void TrayHostsTest::appStartedBeforeTheHostMovesIntoIt_data()
{
    QTest::addColumn<bool>("statusNotifier");
    QTest::newRow("XEmbed tray") << false;
    QTest::newRow("StatusNotifierItem host") << true;
}

void TrayHostsTest::appStartedBeforeTheHostMovesIntoIt()
{
    QFETCH(bool, statusNotifier);
    const TrayWorld::Host host = statusNotifier ? TrayWorld::Host::StatusNotifier : TrayWorld::Host::XEmbed;
    QVERIFY(m_world->startApp());
    // No tray yet: the panel is a window, so the app is not lost.
    QTRY_VERIFY_WITH_TIMEOUT(panelIsDrawn(*m_world), settleMs);

    QVERIFY(m_world->startHost(host));
    QTRY_VERIFY_WITH_TIMEOUT(m_world->iconPixelsInHost() > 20, settleMs);
    // The panel shown in place of a tray has to close by itself once the icon is docked; nothing
    // in this test clicks or types.
    QTRY_VERIFY_WITH_TIMEOUT(!m_world->panelWindow().has_value(), settleMs);
    // Only a StatusNotifierItem host lists items on the bus; an XEmbed tray embeds a window
    // instead.
    if (statusNotifier)
        QTRY_COMPARE_WITH_TIMEOUT(m_world->registeredItems().size(), 1, settleMs);
}

// Runs the tests on a QCoreApplication, so the test process itself needs no display; the windows
// belong to the programs it starts.
QTEST_GUILESS_MAIN(TrayHostsTest)
#include "tst_tray_hosts.moc"
