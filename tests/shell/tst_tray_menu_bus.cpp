// The tray menu as a host reads it from the bus (com.canonical.dbusmenu):
// the Connect entry follows the tunnel and tells the host so, a disabled
// entry does nothing when chosen, and entries that do not exist are refused.
#include "DBusMenuTypes.h"
#include "ModelHarness.h"
#include "StatusNotifierItem.h"
#include "TarnAppModel.h"
#include "TrayMenu.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

constexpr int flowTimeout = 15000;

// The host's own connection to the session bus, as a desktop's panel has.
QDBusConnection hostBus()
{
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-host"));
}

QDBusMessage callMenu(const StatusNotifierItem &item, const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(item.serviceName(), StatusNotifierItem::menuPath,
                                                       QStringLiteral("com.canonical.dbusmenu"), method);
    call.setArguments(arguments);
    // The item answers on this thread: wait with the event loop running.
    QDBusPendingCallWatcher pending(hostBus().asyncCall(call, 5000));
    QSignalSpy finished(&pending, &QDBusPendingCallWatcher::finished);
    finished.wait(6000);
    return pending.reply();
}

// The entry's label as GetLayout gives it, empty when there is none.
QString labelOf(const StatusNotifierItem &item, int id)
{
    const QDBusMessage reply = callMenu(item, QStringLiteral("GetLayout"), { 0, -1, QStringList() });
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {};
    DBusMenuLayout root;
    reply.arguments().at(1).value<QDBusArgument>() >> root;
    for (const DBusMenuLayout &child : std::as_const(root.children)) {
        if (child.id == id)
            return child.properties.value(QStringLiteral("label")).toString();
    }
    return {};
}

} // namespace

// Counts the menu's change signals on the bus, as a host hears them.
class MenuSignals : public QObject
{
    Q_OBJECT

public:
    int propertyUpdates = 0;

public Q_SLOTS:
    void noteProperties(const QDBusMessage &) { ++propertyUpdates; }
};

class TrayMenuBusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void connectEntryFollowsTheTunnel();
    void disabledEntryDoesNothing();
    void unknownEntryIsRefused_data();
    void unknownEntryIsRefused();

private:
    std::unique_ptr<ModelHarness> m_harness;
};

void TrayMenuBusTest::init()
{
    if (!QDBusConnection::sessionBus().isConnected())
        QSKIP("needs a session bus (scripts/with-keyring.sh starts one)");
    m_harness = std::make_unique<ModelHarness>();
    if (!m_harness->sim().isRunning())
        QSKIP("tarn-sim did not start (TARN_SIM_BINARY).");
}

void TrayMenuBusTest::cleanup()
{
    m_harness.reset();
}

void TrayMenuBusTest::connectEntryFollowsTheTunnel()
{
    // Up before the app starts: the status monitor's first check finds it.
    m_harness->wgQuick().setTunnelUp(true);
    auto model = m_harness->makeModel(ModelHarness::Options());
    TrayMenu menu(*model);
    StatusNotifierItem item(menu);
    QVERIFY(item.start());
    MenuSignals heard;
    QVERIFY(QDBusConnection::sessionBus().connect(
        item.serviceName(), StatusNotifierItem::menuPath, QStringLiteral("com.canonical.dbusmenu"),
        QStringLiteral("ItemsPropertiesUpdated"), &heard, SLOT(noteProperties(QDBusMessage))));
    QTRY_COMPARE_WITH_TIMEOUT(labelOf(item, TrayMenu::Connection), QStringLiteral("Disconnect"), flowTimeout);
    QVERIFY(model->wireGuard()->state().isConnected());
    // Hosts that keep the menu they drew are told, not left to ask.
    QTRY_VERIFY(heard.propertyUpdates > 0);
    QCOMPARE(labelOf(item, TrayMenu::Open), QStringLiteral("Open TARN"));
    QCoro::waitFor(model->untilBootstrapped());
}

void TrayMenuBusTest::disabledEntryDoesNothing()
{
    // Signed out: Connect is there but cannot be chosen.
    auto model = m_harness->startModel();
    TrayMenu menu(*model);
    StatusNotifierItem item(menu);
    QVERIFY(item.start());
    QVERIFY(!model->isSignedIn());
    const QDBusMessage properties
        = callMenu(item, QStringLiteral("GetGroupProperties"),
                   { QVariant::fromValue(QList<int> { TrayMenu::Connection }), QStringList() });
    QCOMPARE(properties.type(), QDBusMessage::ReplyMessage);
    DBusMenuItems items;
    properties.arguments().constFirst().value<QDBusArgument>() >> items;
    QCOMPARE(items.size(), 1);
    QCOMPARE(items.constFirst().properties.value(QStringLiteral("enabled")).toBool(), false);

    QSignalSpy loading(model.get(), &TarnAppModel::isLoadingChanged);
    const QDBusMessage event
        = callMenu(item, QStringLiteral("Event"),
                   { int(TrayMenu::Connection), QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u });
    QCOMPARE(event.type(), QDBusMessage::ReplyMessage);
    QTest::qWait(200);
    QCOMPARE(loading.count(), 0);
    QVERIFY(m_harness->wgQuick().runs().isEmpty());
}

void TrayMenuBusTest::unknownEntryIsRefused_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("GetLayout") << QStringLiteral("GetLayout") << QVariantList { 99, -1, QStringList() };
    QTest::newRow("GetProperty") << QStringLiteral("GetProperty") << QVariantList { 99, QStringLiteral("label") };
    QTest::newRow("Event") << QStringLiteral("Event")
                           << QVariantList { 99, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u };
    QTest::newRow("a separator's label") << QStringLiteral("GetProperty")
                                         << QVariantList { int(TrayMenu::Separator), QStringLiteral("label") };
}

void TrayMenuBusTest::unknownEntryIsRefused()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    auto model = m_harness->startModel();
    TrayMenu menu(*model);
    StatusNotifierItem item(menu);
    QVERIFY(item.start());
    const QDBusMessage reply = callMenu(item, method, arguments);
    QCOMPARE(reply.type(), QDBusMessage::ErrorMessage);
    QCOMPARE(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
}

QTEST_GUILESS_MAIN(TrayMenuBusTest)
#include "tst_tray_menu_bus.moc"
