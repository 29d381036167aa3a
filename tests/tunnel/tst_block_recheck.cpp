// A held block can vanish with no sign the app hears: a firewall restart
// flushes every table while the tunnel stays up, and nothing changes on the
// interface. The live check must still find out within a few polls, so the
// app never goes on saying the block holds while it does not.
#include "FakeRootHelper.h"
#include "FakeTools.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QSettings>
#include <QTest>

using namespace std::chrono_literals;

namespace {
const QString tunnelInterface = QStringLiteral("tarntest0");
}

class TestBlockRecheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aFlushedBlockIsSeenWhileTheTunnelStaysUp_data();
    void aFlushedBlockIsSeenWhileTheTunnelStaysUp();
};

void TestBlockRecheck::aFlushedBlockIsSeenWhileTheTunnelStaysUp_data()
{
    QTest::addColumn<bool>("tunnelUp");
    // Connected behind the kill switch, and locked down with no tunnel.
    QTest::newRow("tunnel up") << true;
    QTest::newRow("no tunnel, block held") << false;
}

void TestBlockRecheck::aFlushedBlockIsSeenWhileTheTunnelStaysUp()
{
    QFETCH(bool, tunnelUp);
    FakeTools tools;
    QVERIFY(tools.isValid());
    tools.writeWgQuick("bin/wg-quick", "exit 97", "exit 97");
    tools.writeHelper("bin/tarn-helper", "exit 0", "exit 0");
    tools.setHelperTunnelUp(tunnelUp);
    tools.setHelperBlock(QStringLiteral("held"));

    WireGuardController::Environment environment;
    environment.wgQuickCandidates = { tools.path("bin/wg-quick") };
    environment.wgCandidates = { tools.path("bin/wg") };
    environment.runningAsRoot = [] { return true; };
    environment.helperPath = tools.path("bin/tarn-helper");
    environment.interfaceName = tunnelInterface;
    // The interface never changes: only the helper can tell.
    environment.interfacePresent = [tunnelUp](const QString &name) { return tunnelUp && name == tunnelInterface; };
    environment.readCounters = [](const QString &) { return std::optional<TrafficCounters>(); };
    environment.pollInterval = 20ms;
    environment.settings = std::make_shared<QSettings>(tools.path("settings.ini"), QSettings::IniFormat);
    WireGuardController controller(environment);
    QCoro::waitFor(controller.refreshLiveStatus(true));
    QVERIFY(controller.killSwitchBlocking());
    QCOMPARE(controller.state().isConnected(), tunnelUp);

    tools.setHelperBlock(QStringLiteral("missing"));
    QTRY_VERIFY_WITH_TIMEOUT(controller.killSwitchRulesMissing(), 2000);
    QVERIFY(!controller.killSwitchBlocking());
}

QTEST_GUILESS_MAIN(TestBlockRecheck)
#include "tst_block_recheck.moc"
