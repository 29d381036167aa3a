// The panel and tarnctl are separate processes that start from the same
// machine: the keychain, the preferences, wg0.conf and a tunnel that may be
// up without either of them. Whatever that machine holds, both must name the
// same tunnel (region and endpoint) and the same selected region.
#include "CtlSession.h"
#include "KeychainStore.h"
#include "ModelHarness.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;
using OptionalText = std::optional<QString>;

Q_DECLARE_METATYPE(OptionalText)

namespace {

// What one process says of the machine.
struct Answer {
    QString tunnel; // "connected" or "disconnected"
    QString regionId; // of the tunnel, empty when none is up
    OptionalText endpoint;
    QString selectedRegionId;

    bool operator==(const Answer &) const = default;
};

char *toString(const Answer &answer)
{
    return qstrdup(
        QStringLiteral("%1 %2 %3, selected %4")
            .arg(answer.tunnel, answer.regionId, answer.endpoint.value_or(u"(no endpoint)"_s), answer.selectedRegionId)
            .toUtf8()
            .constData());
}

// The panel's start-up: the model's bootstrap and the controller's first look.
Answer panelAnswer(ModelHarness &harness, const ModelHarness::Options &options)
{
    const std::unique_ptr<TarnAppModel> model = harness.makeModel(options);
    QSignalSpy looked(model->wireGuard(), &WireGuardController::liveStatusChecked);
    QCoro::waitFor(model->untilBootstrapped());
    if (looked.isEmpty())
        looked.wait();
    const TunnelState state = model->wireGuard()->state();
    return Answer { state.isConnected() ? u"connected"_s : u"disconnected"_s, state.regionId(), state.endpoint(),
                    model->selectedRegion().id };
}

// tarnctl's `status --json`, run on a model of its own.
Answer tarnctlAnswer(ModelHarness &harness, const ModelHarness::Options &options)
{
    const std::unique_ptr<TarnAppModel> model = harness.makeModel(options);
    ctl::Invocation invocation;
    invocation.command = ctl::Command::Status;
    invocation.json = true;
    const ctl::Outcome outcome = QCoro::waitFor(ctl::runInvocation(model.get(), invocation, {}));
    const QJsonObject status = QJsonDocument::fromJson(outcome.out.toUtf8()).object();
    const QJsonObject tunnel = status.value("tunnel"_L1).toObject();
    const QJsonValue endpoint = tunnel.value("endpoint"_L1);
    return Answer { tunnel.value("state"_L1).toString(), tunnel.value("regionId"_L1).toString(),
                    endpoint.isString() ? OptionalText(endpoint.toString()) : std::nullopt,
                    status.value("selectedRegionId"_L1).toString() };
}

} // namespace

class LiveTunnelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a D-Bus session with a Secret Service: run through scripts/with-keyring.sh");
    }

    void panelAndTarnctlAgree_data()
    {
        // The machine: whose session the keychain holds ("here", "elsewhere"
        // for another service origin, or none), its "wg_region_id", the
        // region preference, the Endpoint line of wg0.conf, and whether a
        // tunnel that neither process started is up.
        QTest::addColumn<QString>("session");
        QTest::addColumn<OptionalText>("keychainRegion");
        QTest::addColumn<OptionalText>("preference");
        QTest::addColumn<OptionalText>("configEndpoint");
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<Answer>("expected");

        const OptionalText none;
        const QString de = u"de-01.tarn.example:51820"_s;
        const QString jp = u"203.0.113.7:51820"_s;
        QTest::newRow("tunnel started elsewhere, signed in")
            << u"here"_s << OptionalText(u"de"_s) << OptionalText(u"jp"_s) << OptionalText(de) << true
            << Answer { u"connected"_s, u"de"_s, de, u"de"_s };
        QTest::newRow("tunnel started elsewhere, nothing kept")
            << QString() << none << none << none << true << Answer { u"connected"_s, u"sg"_s, none, u"sg"_s };
        QTest::newRow("tunnel started elsewhere, file without an endpoint")
            << u"here"_s << OptionalText(u"nl"_s) << none << none << true
            << Answer { u"connected"_s, u"nl"_s, none, u"nl"_s };
        // The tunnel runs the file its registration wrote, whichever service
        // that was with; the selection is this service's account's own.
        QTest::newRow("tunnel started elsewhere, session of another origin")
            << u"elsewhere"_s << OptionalText(u"jp"_s) << OptionalText(u"nl"_s) << OptionalText(jp) << true
            << Answer { u"connected"_s, u"jp"_s, jp, u"nl"_s };
        QTest::newRow("tunnel started elsewhere, empty region kept")
            << u"here"_s << OptionalText(QString()) << OptionalText(u"jp"_s) << OptionalText(de) << true
            << Answer { u"connected"_s, u"sg"_s, de, u"jp"_s };
        QTest::newRow("no tunnel, signed in")
            << u"here"_s << OptionalText(u"de"_s) << OptionalText(u"jp"_s) << OptionalText(de) << false
            << Answer { u"disconnected"_s, QString(), none, u"de"_s };
        QTest::newRow("no tunnel, nothing kept")
            << QString() << none << none << none << false << Answer { u"disconnected"_s, QString(), none, u"sg"_s };
    }

    void panelAndTarnctlAgree()
    {
        QFETCH(QString, session);
        QFETCH(OptionalText, keychainRegion);
        QFETCH(OptionalText, preference);
        QFETCH(OptionalText, configEndpoint);
        QFETCH(bool, tunnelUp);
        QFETCH(Answer, expected);

        ModelHarness harness;
        if (session == u"here")
            harness.storeSignedInAccount();
        if (session == u"elsewhere") {
            ModelHarness::storeInKeychain(u"https://api.elsewhere.example"_s, KeychainStore::Account::sessionOrigin);
            ModelHarness::storeInKeychain(u"a-session-of-that-service"_s, KeychainStore::Account::sessionCookie);
        }
        if (keychainRegion)
            ModelHarness::storeInKeychain(*keychainRegion, KeychainStore::Account::wgRegionId);
        if (preference)
            harness.settings().setValue(u"tarn.selectedRegionId"_s, *preference);
        harness.settings().sync();
        QVERIFY(QDir().mkpath(QFileInfo(harness.configPath()).path()));
        QFile config(harness.configPath());
        QVERIFY(config.open(QIODevice::WriteOnly));
        // A file as a connect writes it, which the helper's grammar reads.
        config.write("# TARN WireGuard configuration\n[Interface]\n"
                     "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                     "Address = 10.64.0.2/32, fd00:64::2/128\nDNS = 10.64.0.1\n\n[Peer]\n"
                     "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n");
        if (configEndpoint)
            config.write("Endpoint = " + configEndpoint->toUtf8() + '\n');
        config.write("AllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n");
        config.close();

        ModelHarness::Options options;
        options.interfacePresent = [tunnelUp](const QString &) { return tunnelUp; };

        const Answer panel = panelAnswer(harness, options);
        const Answer tarnctl = tarnctlAnswer(harness, options);
        QCOMPARE(panel, expected);
        QCOMPARE(tarnctl, expected);
    }
};

QTEST_GUILESS_MAIN(LiveTunnelTest)
#include "tst_live_tunnel.moc"
