/*
 * Checks that text from the service appears in the panel as literal characters and that markup in
 * it causes no network request. One test brings the panel into each listed state, walks its item
 * tree and reads the text format of what it finds. The other two put an image tag pointing at a
 * loopback listener into a region's city or a small QML scene, then read how many connections
 * arrived. Each test function or data row gets a fresh harness, and replies are queued on its
 * simulated service before the model asks for them.
 */
#include "CardHost.h"
#include "ModelHarness.h"
#include "PanelCases.h"
#include "TarnAppModel.h"
#include "UiModule.h"
#include "WireGuardController.h"
#include "WireRecords.h"

#include <QHostAddress>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <memory>

namespace {

constexpr int flowTimeout = 15000;

// Every Text, TextEdit and TextInput below an item, shown or not.
void collectTexts(QQuickItem *item, QList<QQuickItem *> &texts)
{
    // A null root leaves the list empty, which the size check in everyTextIsPlain turns into a
    // failure.
    if (!item)
        return;
    // Matching by class name needs no private Qt Quick headers and also accepts types derived from
    // these, such as a QML component whose root is a Text.
    if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit"))
        texts.append(item);
    for (QQuickItem *child : item->childItems())
        collectTexts(child, texts);
}

// Only the city carries the caller's string; the other fields hold ordinary values.
VpnRegion hostileRegion(const QString &city)
{
    VpnRegion region;
    region.id = QStringLiteral("sg");
    region.name = QStringLiteral("Singapore");
    region.countryCode = QStringLiteral("SG");
    region.city = city;
    region.endpointHost = QStringLiteral("sg.vpn.test");
    region.endpointPort = 51820;
    region.publicKey = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
    region.dnsServers = QStringLiteral("1.1.1.1");
    region.status = QStringLiteral("online");
    return region;
}

// A real listener where markup would point: it counts every connection.
struct Beacon : QTcpServer {
    int connections = 0;

    Beacon()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the loop drains
            // the queue. Counting happens in the event loop, so a test must let it run before
            // reading connections.
            while (QTcpSocket *socket = nextPendingConnection()) {
                ++connections;
                socket->close();
            }
        });
    }
};

} // namespace

// Text from the service is shown as it is, never read as markup: no Text of
// the panel interprets tags, and a tag in a service reply fetches nothing.
class PanelPlainTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void everyTextIsPlain_data();
    void everyTextIsPlain();
    void markupInACityFetchesNothing();
    void engineFetchesOnlyTheAppsOwnResources_data();
    void engineFetchesOnlyTheAppsOwnResources();

private:
    std::unique_ptr<ModelHarness> m_harness;
};

void PanelPlainTextTest::init()
{
    m_harness = std::make_unique<ModelHarness>();
    QVERIFY(m_harness->sim().isRunning());
}

void PanelPlainTextTest::cleanup()
{
    m_harness.reset();
}

void PanelPlainTextTest::everyTextIsPlain_data()
{
    panelcases::addRows();
}

void PanelPlainTextTest::everyTextIsPlain()
{
    QFETCH(PanelCase, state);
    // The model is declared before the host that points to it, so on any return the host is
    // destroyed first.
    auto model = panelcases::startModel(*m_harness, state);
    QCOMPARE(model->isSignedIn(), panelcases::isSignedIn(state));
    const QString modelProblem = panelcases::bringModel(*model, state);
    QVERIFY2(modelProblem.isEmpty(), qPrintable(modelProblem));
    auto host = CardHost::panel(model.get(), model->wireGuard());
    QVERIFY2(host->isReady(), qPrintable(host->errors()));
    const QString panelProblem = panelcases::bringPanel(*host, *model, state);
    QVERIFY2(panelProblem.isEmpty(), qPrintable(panelProblem));
    if (state == PanelCase::ErrorBanner) {
        // The reply has to be queued before the refresh starts, so that the refresh meets the 500.
        // Both the error and the toast carry tags, whichever the banner shows.
        m_harness->sim().queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 500,
                                    R"({"error":"<b>down</b>"})");
        model->startRefreshOverview();
        model->showToast(QStringLiteral("<font size=7>big</font>"));
        QTRY_VERIFY_WITH_TIMEOUT(host->isShown(QStringLiteral("statusBanner")), flowTimeout);
    }
    host->grab();

    QList<QQuickItem *> texts;
    collectTexts(host->root(), texts);
    // With an empty list the loop below would pass without checking anything.
    QVERIFY(texts.size() > 10);
    for (QQuickItem *text : std::as_const(texts)) {
        // Text.PlainText is 0; AutoText would read markup it finds.
        QVERIFY2(text->property("textFormat").toInt() == 0,
                 qPrintable(QStringLiteral("%1 \"%2\" is not plain text")
                                .arg(QString::fromLatin1(text->metaObject()->className()),
                                     text->property("text").toString())));
    }
}

void PanelPlainTextTest::markupInACityFetchesNothing()
{
    // A real listener where the markup points; nothing may ever connect.
    Beacon beacon;
    QVERIFY(beacon.listen(QHostAddress::LocalHost));
    // The port is chosen by listen(), so the tag can only be built after it.
    const QString city = QStringLiteral("<img src=\"http://127.0.0.1:%1/beacon\">Singapore").arg(beacon.serverPort());
    VpnRegionsResponse reply;
    reply.ok = true;
    reply.regions = { hostileRegion(city) };
    // Queued before the model starts, as the regions are compared right after startModel returns,
    // with no further wait.
    m_harness->sim().queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 200, wire::encode(reply));

    auto model = m_harness->startModel();
    QCOMPARE(model->regions().size(), 1);
    QCOMPARE(model->regions().first().city, city);
    auto host = CardHost::panel(model.get(), model->wireGuard());
    QVERIFY2(host->isReady(), qPrintable(host->errors()));
    host->grab();
    // The tile shows the text as it came, tags and all.
    QList<QQuickItem *> texts;
    collectTexts(host->root(), texts);
    // The match is on the whole string, so a text that added to the city or dropped its tags would
    // not count.
    const bool shownAsText = std::any_of(texts.begin(), texts.end(),
                                         [&](QQuickItem *text) { return text->property("text").toString() == city; });
    QVERIFY(shownAsText);
    // A request may start late, and the wait keeps the event loop running so that the listener
    // could count it.
    QTest::qWait(500);
    host->grab();
    QCOMPARE(beacon.connections, 0);
}

void PanelPlainTextTest::engineFetchesOnlyTheAppsOwnResources_data()
{
    QTest::addColumn<bool>("prepared");
    QTest::addColumn<bool>("fetched");
    // A bare engine does fetch: the listener below can see a request.
    QTest::newRow("bare engine") << false << true;
    QTest::newRow("panel engine") << true << false;
}

void PanelPlainTextTest::engineFetchesOnlyTheAppsOwnResources()
{
    QFETCH(bool, prepared);
    QFETCH(bool, fetched);
    Beacon beacon;
    QVERIFY(beacon.listen(QHostAddress::LocalHost));

    QQmlEngine engine;
    // Must come before the component is created, since the Text may request its image from then
    // on.
    if (prepared)
        UiModule::prepare(engine);
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nText { textFormat: Text.RichText;"
                                     " text: '<img src=\"http://127.0.0.1:%1/beacon.png\">' }")
                          .arg(beacon.serverPort())
                          .toUtf8(),
                      QUrl(QStringLiteral("qrc:/rich.qml")));
    // The caller owns what create() returns, and setParentItem below sets only the visual parent.
    // The window is declared later, so it goes first and the item is still deleted just once,
    // before the engine.
    std::unique_ptr<QQuickItem> text(qobject_cast<QQuickItem *>(component.create()));
    QVERIFY2(text, qPrintable(component.errorString()));
    QQuickWindow window;
    text->setParentItem(window.contentItem());
    window.resize(100, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // An expected request ends the polling as soon as it arrives, while its absence can only be
    // judged after a fixed wait.
    if (fetched)
        QTRY_VERIFY_WITH_TIMEOUT(beacon.connections > 0, 5000);
    else {
        QTest::qWait(1000);
        QCOMPARE(beacon.connections, 0);
    }
}

QTEST_MAIN(PanelPlainTextTest)
#include "tst_panel_plain_text.moc"
