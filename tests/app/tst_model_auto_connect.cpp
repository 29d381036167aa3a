// Connect at start: the tray app started signed in with the setting on
// connects to the saved region once, and not again after a Disconnect until
// it starts again. The simulator over HTTP and the fake root helper.

#include "ModelHarness.h"
#include "TarnAppModel.h"
#include "TestSupport.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using testsupport::waitUntil;

namespace {

const QString registrations = u"POST /api/vpn/devices"_s;

qsizetype countOf(const QStringList &requests, const QString &request)
{
    return requests.count(request);
}

// Start-up has run its course: after the overview, and the connect if there
// is one; a connect that was not asked for has had ample time to start.
void settle(TarnAppModel &model)
{
    waitUntil([&model] { return !model.isLoading() && !model.wireGuard()->state().isTransitioning(); }, 10000);
    QTest::qWait(1000);
    waitUntil([&model] { return !model.isLoading() && !model.wireGuard()->state().isTransitioning(); }, 10000);
}

} // namespace

class ModelAutoConnectTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startConnectsOnlyWhenAsked_data();
    void startConnectsOnlyWhenAsked();
    void onceAfterADisconnectUntilTheNextStart();
    void settingIsStoredAndOffByDefault();
};

void ModelAutoConnectTest::startConnectsOnlyWhenAsked_data()
{
    QTest::addColumn<bool>("setting");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("trayApp");
    QTest::addColumn<bool>("connects");
    QTest::newRow("on, signed in, tray app") << true << true << true << true;
    QTest::newRow("off") << false << true << true << false;
    QTest::newRow("on, signed out") << true << false << true << false;
    QTest::newRow("on, tarnctl (never connects at start)") << true << true << false << false;
}

void ModelAutoConnectTest::startConnectsOnlyWhenAsked()
{
    QFETCH(bool, setting);
    QFETCH(bool, signedIn);
    QFETCH(bool, trayApp);
    QFETCH(bool, connects);
    ModelHarness harness;
    if (signedIn)
        harness.storeSignedInAccount();
    harness.settings().setValue("tarn.autoConnect", setting);
    harness.takeRequests();
    ModelHarness::Options options;
    options.connectsAtStart = trayApp;

    std::unique_ptr<TarnAppModel> model = harness.startModel(options);
    if (connects)
        QVERIFY(waitUntil([&] { return model->wireGuard()->state().isConnected(); }, 10000));
    settle(*model);

    QCOMPARE(model->wireGuard()->state().isConnected(), connects);
    QCOMPARE(countOf(harness.takeRequests(), registrations), connects ? 1 : 0);
    QCOMPARE(harness.wgQuick().runs(), connects ? QStringList { u"up "_s + harness.configPath() } : QStringList());
    if (connects)
        QCOMPARE(model->wireGuard()->state().regionId(), model->selectedRegionId());
}

void ModelAutoConnectTest::onceAfterADisconnectUntilTheNextStart()
{
    ModelHarness harness;
    harness.storeSignedInAccount();
    harness.settings().setValue("tarn.autoConnect", true);
    ModelHarness::Options options;
    options.connectsAtStart = true;
    {
        std::unique_ptr<TarnAppModel> model = harness.startModel(options);
        QVERIFY(waitUntil([&] { return model->wireGuard()->state().isConnected(); }, 10000));
        settle(*model);
        harness.takeRequests();

        // The user disconnects: nothing brings the tunnel back, neither the
        // next look at the machine nor a refresh.
        QCoro::waitFor(model->toggleConnection());
        QCOMPARE(model->wireGuard()->state(), TunnelState::disconnected());
        QCoro::waitFor(model->wireGuard()->refreshLiveStatus(true));
        QCoro::waitFor(model->refreshOverview());
        settle(*model);
        QCOMPARE(model->wireGuard()->state(), TunnelState::disconnected());
        QCOMPARE(countOf(harness.takeRequests(), registrations), 0);
        QCOMPARE(harness.wgQuick().runs(),
                 (QStringList { u"up "_s + harness.configPath(), u"down "_s + harness.configPath() }));
    }

    // The next start connects again, once.
    std::unique_ptr<TarnAppModel> restarted = harness.startModel(options);
    QVERIFY(waitUntil([&] { return restarted->wireGuard()->state().isConnected(); }, 10000));
    settle(*restarted);
    QCOMPARE(countOf(harness.takeRequests(), registrations), 1);
    QCOMPARE(harness.wgQuick().runs().count(u"up "_s + harness.configPath()), 2);
}

void ModelAutoConnectTest::settingIsStoredAndOffByDefault()
{
    ModelHarness harness;
    std::unique_ptr<TarnAppModel> model = harness.startModel();
    QVERIFY(!model->autoConnect());
    QSignalSpy changes(model.get(), &TarnAppModel::autoConnectChanged);
    model->setAutoConnect(true);
    model->setAutoConnect(true);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(harness.settings().value("tarn.autoConnect").toBool(), true);
    model.reset();
    QVERIFY(harness.startModel()->autoConnect());
}

QTEST_GUILESS_MAIN(ModelAutoConnectTest)
#include "tst_model_auto_connect.moc"
