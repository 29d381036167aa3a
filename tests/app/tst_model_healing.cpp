/*
 * Drives the app model against a simulated service and fake traffic counters, and checks what a
 * connected tunnel does once replies stop: the error line, the alerts, the tunnel verbs, the
 * requests and the waits between attempts. The cases built on Healing queue service failures
 * first, then silence the server, and watch for alerts or a pending sleep to know how far the
 * model has come. Retry waits run on the harness clock, which moves only when a test advances it,
 * while qWaitFor limits real time. The probe case builds its own harness so that it can change the
 * counters in the middle of a check.
 */
#include "HealingFixture.h"
#include "ModelHarness.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Sent with status 503, which healing treats as temporary: it waits and tries again, whereas the
// 402 in serviceRefusalEndsHealing stops it.
const QByteArray maintenance = R"({"error":"maintenance","detail":"Back in five minutes."})";

} // namespace

using healing::endNotices;
using healing::Healing;

class ModelHealingTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs each private slot as a case and feeds it from the slot of the same name ending
    // in _data, so such a pair must be renamed together.
    void silentServerIsShown();
    void deadTunnelHeals_data();
    void deadTunnelHeals();
    void healingBacksOffUntilTheServiceAnswers();
    void serviceRefusalEndsHealing();
    void userActionEndsHealing();
    void healingOffOnlyTells();
    void probeAfterWake_data();
    void probeAfterWake();
};

// Being without a reply is a state beside being connected, not instead of it: the tunnel stays up
// while the error line reports the silence.
void ModelHealingTest::silentServerIsShown()
{
    Healing s(false, false);
    s.silenceServer();
    const TunnelState state = s.model->wireGuard()->state();
    QVERIFY(state.isConnected());
    QCOMPARE(state.noReplyText(), u"No reply from the server for 1 min."_s);
    QTRY_COMPARE(s.model->errorMessage(), state.noReplyText());

    // One byte back and the tunnel answers again.
    s.counters->received += 1;
    // The new byte counts only once the counters are read again, so the refresh must finish before
    // the state is checked.
    QCoro::waitFor(s.model->wireGuard()->refreshLiveStatus());
    QVERIFY(!s.model->wireGuard()->state().isWithoutReply());
    QTRY_COMPARE(s.model->errorMessage(), std::nullopt);
}

void ModelHealingTest::deadTunnelHeals_data()
{
    QTest::addColumn<bool>("armed");
    QTest::addColumn<QStringList>("verbs");
    QTest::addColumn<QString>("firstAlert");

    // Behind the kill switch the block never goes: the old tunnel is held
    // down, the service gets its narrow opening, and the new tunnel replaces both.
    QTest::newRow("armed") << true << QStringList { u"hold"_s, u"open-service"_s, u"up"_s }
                           << u"Kill switch is blocking"_s;
    // With no block to keep up, the dead tunnel is simply taken down before the new one starts.
    QTest::newRow("unarmed") << false << QStringList { u"down"_s, u"up"_s } << u"Tunnel dropped"_s;
}

void ModelHealingTest::deadTunnelHeals()
{
    QFETCH(bool, armed);
    QFETCH(QStringList, verbs);
    QFETCH(QString, firstAlert);

    Healing s(armed);
    // Read before the silence begins, because healing replaces the active device and the old id is
    // needed to recognise its retirement.
    const std::optional<QString> oldDevice = s.model->activeDeviceId();
    s.silenceServer();

    QVERIFY(QTest::qWaitFor([&] { return s.alerts->size() == 2; }, 10000));
    QCOMPARE(s.alertSummaries(), (QStringList { firstAlert, u"Reconnected"_s }));
    QCOMPARE(s.newVerbs(), verbs);
    QVERIFY(s.model->wireGuard()->state().isConnected());
    QVERIFY(!s.model->wireGuard()->state().isWithoutReply());
    QCOMPARE(s.model->wireGuard()->killSwitchBlocking(), armed);
    QVERIFY(!s.model->isReconnecting());
    // A fresh device, and the dead one retired (after the heal, which does not wait for it).
    QVERIFY(s.model->activeDeviceId() != oldDevice);
    QStringList requests = s.harness.takeRequests();
    QCOMPARE(requests.value(0), u"POST /api/vpn/devices"_s);
    const QString retirement = u"DELETE /api/vpn/devices/"_s + oldDevice.value_or(QString());
    // Taking the requests empties the log, so each poll adds to the list; comparing only the
    // latest batch could miss a DELETE that an earlier one held.
    QTRY_VERIFY((requests += s.harness.takeRequests()).contains(retirement));
}

// Two queued 503 replies make three attempts: at 0 s, at 5 s and, 15 s later, at 20 s, where the
// service answers normally.
void ModelHealingTest::healingBacksOffUntilTheServiceAnswers()
{
    Healing s(true);
    s.harness.sim().queueReply(u"POST"_s, u"/api/vpn/devices"_s, 503, maintenance);
    s.harness.sim().queueReply(u"POST"_s, u"/api/vpn/devices"_s, 503, maintenance);
    s.silenceServer();

    // A pending sleep is the sign that the first attempt has failed and the model is now waiting.
    QVERIFY(QTest::qWaitFor([&] { return s.harness.clock().pendingSleeps() == 1; }, 10000));
    QVERIFY(s.model->isReconnecting());
    QCOMPARE(s.harness.takeRequests().count(u"POST /api/vpn/devices"_s), 1);
    // The block held through the failure: nothing gets out while it waits.
    QVERIFY(s.model->wireGuard()->killSwitchBlocking());
    QVERIFY(!s.model->wireGuard()->state().isConnected());

    // The first wait is 5 s, the next 15 s.
    s.harness.clock().advanceTo(s.harness.clock().now() + 4999ms);
    QCOMPARE(s.harness.clock().pendingSleeps(), 1);
    s.harness.clock().advanceTo(s.harness.clock().now() + 1ms);
    // The second wait must have begun before the clock jumps: a sleep started after the jump would
    // be due 15 s beyond it, and nothing would wake it.
    QVERIFY(QTest::qWaitFor([&] { return s.harness.clock().pendingSleeps() == 1; }, 10000));
    s.harness.clock().advanceTo(s.harness.clock().now() + 15s);

    QVERIFY(QTest::qWaitFor([&] { return !s.model->isReconnecting(); }, 10000));
    QVERIFY(s.model->wireGuard()->state().isConnected());
    // Two, not three: the first attempt was already taken from the log above.
    QCOMPARE(s.harness.takeRequests().count(u"POST /api/vpn/devices"_s), 2);
    QCOMPARE(s.alertSummaries().last(), u"Reconnected"_s);
}

// A refusal that waiting cannot cure ends healing at the first attempt: no sleep is left pending,
// and the service's own words reach both the alert and the error line.
void ModelHealingTest::serviceRefusalEndsHealing()
{
    Healing s(false);
    s.harness.sim().queueReply(u"POST"_s, u"/api/vpn/devices"_s, 402,
                               R"({"error":"no_pass","detail":"No active VPN pass."})");
    s.silenceServer();

    QVERIFY(QTest::qWaitFor([&] { return s.alerts->size() == 2; }, 10000));
    QVERIFY(!s.model->isReconnecting());
    QCOMPARE(s.harness.clock().pendingSleeps(), 0);
    // Each recorded entry is the argument list of one alert signal, so last().first() is the
    // newest alert.
    const DesktopAlert gaveUp = s.alerts->last().first().value<DesktopAlert>();
    QCOMPARE(gaveUp.summary, u"Reconnect gave up"_s);
    QVERIFY2(gaveUp.body.contains(u"No active VPN pass."_s), qPrintable(gaveUp.body));
    QCOMPARE(s.model->errorMessage(), gaveUp.body);
}

void ModelHealingTest::userActionEndsHealing()
{
    Healing s(false);
    s.harness.sim().queueReply(u"POST"_s, u"/api/vpn/devices"_s, 503, maintenance);
    s.silenceServer();
    QVERIFY(QTest::qWaitFor([&] { return s.harness.clock().pendingSleeps() == 1; }, 10000));
    // Drops the requests made so far, so that the empty list expected below covers only the time
    // after healing was turned off.
    s.harness.takeRequests();

    // The user turns healing off while it waits: the wait ends and nothing follows.
    s.model->setAutoReconnect(false);
    QVERIFY(!s.model->isReconnecting());
    // An hour is far beyond the 5 s wait, so a retry that had survived would wake here; the real
    // 200 ms then give its request time to show up.
    s.harness.clock().advanceTo(s.harness.clock().now() + 1h);
    QTest::qWait(200);
    QCOMPARE(s.harness.takeRequests(), QStringList());
    QVERIFY(!s.model->wireGuard()->state().isConnected());
}

// With healing off the silence still raises its alert, but no tunnel verb follows.
void ModelHealingTest::healingOffOnlyTells()
{
    Healing s(false, false);
    s.silenceServer();
    QVERIFY(QTest::qWaitFor([&] { return s.alerts->size() == 1; }, 10000));
    QCOMPARE(s.alertSummaries(), QStringList { u"Tunnel dropped"_s });
    QCOMPARE(s.alerts->first().first().value<DesktopAlert>().body, u"No reply from the server for 1 min."_s);
    QCOMPARE(s.newVerbs(), QStringList());
    QVERIFY(!s.model->isReconnecting());
}

void ModelHealingTest::probeAfterWake_data()
{
    // Bytes that arrived after the last look but before the probe began.
    QTest::addColumn<bool>("receivedBefore");
    QTest::addColumn<bool>("answered");
    QTest::newRow("the server answers") << false << true;
    QTest::newRow("nothing comes back") << false << false;
    // Guards the starting point of the probe: if it compared with the last look instead, the 300
    // earlier bytes would pass for an answer.
    QTest::newRow("nothing comes back after earlier bytes") << true << false;
}

void ModelHealingTest::probeAfterWake()
{
    QFETCH(bool, receivedBefore);
    QFETCH(bool, answered);

    // The usual three minutes: only the probe can find the server gone this soon.
    ModelHarness harness;
    harness.storeSignedInAccount();
    auto counters = std::make_shared<TrafficCounters>();
    ModelHarness::Options options;
    // The lambda shares the counters with the test, so each read sees the values as the test has
    // changed them by then.
    options.readCounters = [counters](const QString &) { return std::optional(*counters); };
    std::unique_ptr<TarnAppModel> model = harness.startModel(options);
    // Keeps a failed probe from starting a heal, which would replace the tunnel whose state is
    // checked at the end.
    model->setAutoReconnect(false);
    QCoro::waitFor(model->toggleConnection());
    QVERIFY(model->wireGuard()->state().isConnected());
    endNotices(harness);
    if (receivedBefore)
        counters->received += 300;

    model->startCheckTunnelNow();
    // Traffic may change only once the probe sleeps; bytes added sooner could fall into its
    // starting count and not be seen as a reply.
    QVERIFY(QTest::qWaitFor([&] { return harness.clock().pendingSleeps() == 1; }, 10000));
    counters->sent += 600;
    if (answered)
        counters->received += 92;
    harness.clock().advanceTo(harness.clock().now() + 6s);
    // Lets the woken probe run on and record its result before the state is read.
    QCoreApplication::processEvents();

    QCOMPARE(model->wireGuard()->state().isWithoutReply(), !answered);
    QVERIFY(model->wireGuard()->state().isConnected());
}

QTEST_GUILESS_MAIN(ModelHealingTest)
#include "tst_model_healing.moc"
