/*
 * Checks how TarnAppModel starts up against a simulated service: which stored values it adopts,
 * which requests it sends and which changes it reports, in order. Keychain entries, settings and
 * queued replies have to be in place before the model runs, because bootstrapping reads them and
 * sends its first requests. Tests that watch start-up itself call makeModel(), attach a
 * ChangeRecorder and then wait for untilBootstrapped(); the others call startModel() and treat the
 * model as already bootstrapped. The recorder's lines and the harness's request log are then
 * compared as ordered lists, so a change in sequence fails as surely as a wrong value.
 */
#include "BuildConfig.h"
#include "ChangeRecorder.h"
#include "KeychainStore.h"
#include "ModelHarness.h"
#include "RegionFixture.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <optional>
#include <sys/stat.h>
#include <utility>

using namespace Qt::StringLiterals;
using testsupport::region;

namespace {

// Expected word for word in errorMessage after the service refuses a stored session.
const QString expired = u"Session expired. Sign in again."_s;
// The recorder's line for the simulator's list. The ids stand in the order the model holds them,
// so a list with the right regions in another order fails too.
const QString simulatorRegions = u"regions=sg,jp,de,nl,us-east,us-west"_s;

// Encodes with the program's own wire code, so the body is a well-formed reply with ok set even
// when the list is empty. That lets a row test a successful but empty answer apart from a broken
// one.
QByteArray regionsReply(const QList<VpnRegion> &regions)
{
    VpnRegionsResponse response;
    response.ok = true;
    response.regions = regions;
    return wire::encode(response);
}

} // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the table for
// the slot of the same name, which then runs once per row.
class ModelStartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void builtInRegionList();
    void firstStart();
    void storedSessionIsUsed();
    void expiredStoredSessionSignsOut();
    void storedRegionAndPreference_data();
    void storedRegionAndPreference();
    void regionFetchOutcome_data();
    void regionFetchOutcome();
    void overviewUpdatesOnlyWhatItCarries();
    void overviewFailureKeepsAccount();
    void refreshWhileSignedOutSendsNothing();
    void controllerChangesReachModelObservers();
};

void ModelStartupTest::builtInRegionList()
{
    // What the panel can rely on before the service answers: distinct ids in
    // display order, each with an endpoint at the service's own domain.
    const QList<VpnRegion> regions = TarnAppModel::builtInRegions();
    QVERIFY(!regions.isEmpty());
    QSet<QString> ids;
    // The leading dot makes the match stop at a label boundary: for a domain vpn.test, sg.vpn.test
    // passes but sgvpn.test does not.
    const QString domainSuffix = u"."_s + QLatin1String(tarn::build::serviceDomain);
    for (qsizetype i = 0; i < regions.size(); ++i) {
        const VpnRegion &region = regions.at(i);
        QVERIFY2(!ids.contains(region.id), qPrintable(region.id));
        ids.insert(region.id);
        // Strictly greater, so two regions may not share a sort order. The first entry has no
        // neighbour to compare with.
        if (i > 0)
            QVERIFY(region.sortOrder > regions.at(i - 1).sortOrder);
        QVERIFY2(region.endpointHost.endsWith(domainSuffix), qPrintable(region.endpointHost));
        // Accepts 1 to 65535; both 0 and 65536 fail.
        QVERIFY(region.endpointPort > 0 && region.endpointPort < 65536);
        QCOMPARE(region.status, u"online"_s);
    }
    // The model's default selection is one of them.
    QVERIFY(ids.contains(u"sg"_s));
}

void ModelStartupTest::firstStart()
{
    ModelHarness harness;
    // A failed region fetch raises no error in the model, so a simulator that is not running would
    // otherwise show up only as a puzzling mismatch further down.
    QVERIFY(harness.sim().isRunning());
    auto model = harness.makeModel({});

    // Before start-up has run: the initial values.
    QCOMPARE(model->regions(), TarnAppModel::builtInRegions());
    QCOMPARE(model->selectedRegionId(), u"sg"_s);
    QCOMPARE(model->maxDevices(), 5);
    QVERIFY(!model->isBootstrapped());

    // Attached before the event loop runs, so that no change made during bootstrapping is missed.
    ChangeRecorder recorder(model.get());
    QCoro::waitFor(model->untilBootstrapped());

    QVERIFY(!model->isSignedIn());
    QCOMPARE(model->tokenHint(), std::nullopt);
    QCOMPARE(model->activeDeviceId(), std::nullopt);
    QCOMPARE(model->selectedRegionId(), u"sg"_s);
    QCOMPARE(model->selectedRegion().id, u"sg"_s);
    // The service's list carries the server keys; it replaces the built-in one.
    COMPARE_LINES(recorder.take(), QStringList { simulatorRegions });
    QVERIFY(!model->regions().first().publicKey.isEmpty());
    // Without a session the region list is the whole traffic; an overview request here would mean
    // the model took itself for signed in.
    QCOMPARE(harness.takeRequests(), QStringList { u"GET /api/vpn/regions"_s });
    // The default sg is a fallback held in the model. Start-up must not turn it into a stored
    // preference the user never chose.
    QVERIFY(!harness.settings().contains(u"tarn.selectedRegionId"_s));
    QCOMPARE(model->errorMessage(), std::nullopt);
}

void ModelStartupTest::storedSessionIsUsed()
{
    ModelHarness harness;
    const QJsonObject account = harness.storeSignedInAccount();
    const QString number = account.value("account_number"_L1).toString();
    const QString hint = account.value("token_hint"_L1).toString();
    // Credit and pass have to exist before the model starts, since the overview that reports them
    // is fetched during bootstrapping.
    harness.sim().creditBalance(number, 12.5);
    harness.sim().setPass(number, true, 30);

    auto model = harness.makeModel({});
    ChangeRecorder recorder(model.get());
    QCoro::waitFor(model->untilBootstrapped());

    // The order shows the stages: keychain values first, then the region list, then the overview
    // between the two isLoading lines. The credit of 12.5 appears twice, as 12.5 and in millionths
    // as 12500000.
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"isSignedIn=true"_s,
                      u"tokenHint="_s + hint,
                      simulatorRegions,
                      u"isLoading=true"_s,
                      u"balanceMicroUsdc=12500000"_s,
                      u"balanceUsd=12.5"_s,
                      u"activePass=30 days"_s,
                      u"apiPerk=none"_s,
                      u"isLoading=false"_s,
                  }));
    QCOMPARE(harness.takeRequests(), (QStringList { u"GET /api/vpn/regions"_s, u"GET /api/vpn/overview"_s }));
    QVERIFY(model->isSignedIn());
}

void ModelStartupTest::expiredStoredSessionSignsOut()
{
    ModelHarness harness;
    // The simulator never issued this session, so the overview request made with it is refused.
    harness.storeSession(u"a-session-the-service-forgot"_s);
    ModelHarness::storeInKeychain(u"…4321"_s, KeychainStore::Account::accountTokenHint);
    ModelHarness::storeInKeychain(u"dev-old"_s, KeychainStore::Account::wgDeviceId);
    ModelHarness::storeInKeychain(u"private"_s, KeychainStore::Account::wgPrivateKey);

    auto model = harness.makeModel({});
    ChangeRecorder recorder(model.get());
    QCoro::waitFor(model->untilBootstrapped());

    // The model trusts the keychain first and reports itself signed in; only the refused overview
    // signs it out again. The sign-out falls inside the isLoading pair, and no line reports
    // activeDeviceId as absent.
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"isSignedIn=true"_s,
                      u"tokenHint=…4321"_s,
                      u"activeDeviceId=dev-old"_s,
                      simulatorRegions,
                      u"isLoading=true"_s,
                      u"isSignedIn=false"_s,
                      u"tokenHint=absent"_s,
                      u"errorMessage="_s + expired,
                      u"isLoading=false"_s,
                  }));
    QCOMPARE(harness.takeRequests(), (QStringList { u"GET /api/vpn/regions"_s, u"GET /api/vpn/overview"_s }));
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::sessionCookie), std::nullopt);
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::accountTokenHint), std::nullopt);
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::wgDeviceId), std::nullopt);
    // Signing out clears the session, the hint and the device id but leaves the WireGuard private
    // key in the keychain.
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::wgPrivateKey), u"private"_s);
    // The model itself keeps the device id it read; only the keychain forgets it.
    QCOMPARE(model->activeDeviceId(), u"dev-old"_s);
}

// Each row gives the region stored with the device and the saved preference, then what start-up
// should make of them. With de on the device and jp preferred, de is selected, saved as the new
// preference, and the file is rewritten.
void ModelStartupTest::storedRegionAndPreference_data()
{
    // QVariant rather than QString, because an invalid QVariant stands for nothing stored, which
    // differs from a stored empty string.
    QTest::addColumn<QVariant>("storedRegion");
    QTest::addColumn<QVariant>("preference");
    QTest::addColumn<QString>("selectedRegionId");
    QTest::addColumn<QVariant>("preferenceAfter");
    QTest::addColumn<QString>("shownRegion");
    // Whether the settings file is written again: only when what it holds changes.
    QTest::addColumn<bool>("rewritten");

    QTest::newRow("nothing stored") << QVariant() << QVariant() << u"sg"_s << QVariant() << u"sg"_s << false;
    QTest::newRow("preference only") << QVariant() << QVariant(u"jp"_s) << u"jp"_s << QVariant(u"jp"_s) << u"jp"_s
                                     << false;
    QTest::newRow("device region wins") << QVariant(u"de"_s) << QVariant(u"jp"_s) << u"de"_s << QVariant(u"de"_s)
                                        << u"de"_s << true;
    QTest::newRow("device region, no preference")
        << QVariant(u"nl"_s) << QVariant() << u"nl"_s << QVariant(u"nl"_s) << u"nl"_s << true;
    // Both sources already agree, so there is nothing to save and the file must stay untouched.
    QTest::newRow("device region is the preference")
        << QVariant(u"de"_s) << QVariant(u"de"_s) << u"de"_s << QVariant(u"de"_s) << u"de"_s << false;
    // An empty stored id counts as no device region: the preference jp stands and is not
    // overwritten with an empty string.
    QTest::newRow("empty device region") << QVariant(u""_s) << QVariant(u"jp"_s) << u"jp"_s << QVariant(u"jp"_s)
                                         << u"jp"_s << false;
    // An identifier that names no region is kept; the first region is shown.
    QTest::newRow("unknown preference") << QVariant() << QVariant(u"atlantis"_s) << u"atlantis"_s
                                        << QVariant(u"atlantis"_s) << u"sg"_s << false;
}

namespace {

// A rewrite replaces the file, so it shows as a new inode (or a first one).
using FileIdentity = std::pair<ino_t, qint64>;
// Gives nullopt when the file cannot be examined, for instance because it does not exist. Two
// nullopts compare equal, so a file that is absent before and after counts as not rewritten, while
// one that appears counts as rewritten.
std::optional<FileIdentity> identityOf(const QString &path)
{
    // The struct keyword is needed because the function stat has the same name and hides the type.
    struct stat status {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    // The modification time joins the inode because a file system may give a freed inode number to
    // the next file. The seconds are widened to 64 bits before being scaled to nanoseconds.
    return FileIdentity { status.st_ino, qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec };
}

} // namespace

void ModelStartupTest::storedRegionAndPreference()
{
    QFETCH(QVariant, storedRegion);
    QFETCH(QVariant, preference);
    QFETCH(QString, selectedRegionId);
    QFETCH(QVariant, preferenceAfter);
    QFETCH(QString, shownRegion);
    QFETCH(bool, rewritten);

    ModelHarness harness;
    // An empty string is still a valid QVariant, so the empty device region row does write an
    // entry.
    if (storedRegion.isValid())
        ModelHarness::storeInKeychain(storedRegion.toString(), KeychainStore::Account::wgRegionId);
    if (preference.isValid())
        harness.settings().setValue(u"tarn.selectedRegionId"_s, preference);
    // QSettings may delay its writes. Flushing the seed now keeps it from reaching the disk later
    // and passing for a rewrite by the model.
    harness.settings().sync();
    const std::optional<FileIdentity> before = identityOf(harness.settings().fileName());

    auto model = harness.startModel();
    QCOMPARE(identityOf(harness.settings().fileName()) != before, rewritten);
    QCOMPARE(model->selectedRegionId(), selectedRegionId);
    QCOMPARE(model->selectedRegion().id, shownRegion);
    // An invalid expected value means the key must still be absent after start-up.
    QCOMPARE(harness.settings().value(u"tarn.selectedRegionId"_s), preferenceAfter);
    QVERIFY(!model->isSignedIn());
}

void ModelStartupTest::regionFetchOutcome_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QStringList>("regionIds");

    const QStringList builtIn { u"sg"_s, u"jp"_s, u"de"_s, u"nl"_s, u"us-east"_s, u"us-west"_s };
    QTest::newRow("server error") << 500 << QByteArray(R"({"error":"down"})") << builtIn;
    // A successful reply with no regions is treated like a failure, so the user is never left with
    // nothing to choose from.
    QTest::newRow("empty list") << 200 << regionsReply({}) << builtIn;
    // The JSON parses and says ok, but it has no regions field.
    QTest::newRow("undecodable") << 200 << QByteArray("{\"ok\":true}") << builtIn;
    // A usable list replaces the built-in one entirely, in the service's order: fi comes first and
    // the other five built-in ids disappear.
    QTest::newRow("other list") << 200
                                << regionsReply({ region(u"fi"_s, u"Helsinki"_s, u"fi.vpn.test"_s),
                                                  region(u"sg"_s, u"Singapore"_s, u"sg.vpn.test"_s) })
                                << QStringList { u"fi"_s, u"sg"_s };
}

void ModelStartupTest::regionFetchOutcome()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QStringList, regionIds);

    ModelHarness harness;
    // Queued before the model starts, because the fetch it must answer is part of start-up.
    harness.sim().queueReply(u"GET"_s, u"/api/vpn/regions"_s, status, body);
    auto model = harness.startModel();

    QStringList ids;
    for (const VpnRegion &r : model->regions())
        ids.append(r.id);
    QCOMPARE(ids, regionIds);
    // A failed fetch shows nothing.
    QCOMPARE(model->errorMessage(), std::nullopt);
    // Exactly one request, so a failed fetch is not repeated during start-up.
    QCOMPARE(harness.takeRequests(), QStringList { u"GET /api/vpn/regions"_s });
}

void ModelStartupTest::overviewUpdatesOnlyWhatItCarries()
{
    ModelHarness harness;
    harness.storeSignedInAccount();
    // Start-up makes its own overview request, which sets the token hint; the sparse reply is
    // queued afterwards so that it meets the explicit refresh.
    auto model = harness.startModel();
    const QString hint = model->tokenHint().value_or(QString());
    QVERIFY(!hint.isEmpty());

    VpnDevice device;
    device.id = u"dev-a"_s;
    device.label = u"Laptop"_s;
    device.regionId = u"jp"_s;
    VpnOverview overview;
    overview.ok = true;
    overview.balanceMicroUsdc = 2'000'000;
    overview.balanceUsd = 2;
    overview.maxDevices = 3;
    overview.devices = { device };
    // No token hint, no regions, no pass, no perk.
    harness.sim().queueReply(u"GET"_s, u"/api/vpn/overview"_s, 200, wire::encode(overview));

    ChangeRecorder recorder(model.get());
    QCoro::waitFor(model->refreshOverview());
    // Missing fields are not all handled alike: the perk becomes absent, while the token hint and
    // the six regions keep their earlier values, as the checks below confirm.
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"isLoading=true"_s,
                      u"balanceMicroUsdc=2000000"_s,
                      u"balanceUsd=2"_s,
                      u"apiPerk=absent"_s,
                      u"devices=dev-a"_s,
                      u"maxDevices=3"_s,
                      u"isLoading=false"_s,
                  }));
    QCOMPARE(model->tokenHint(), hint);
    QCOMPARE(model->regions().size(), 6);
}

void ModelStartupTest::overviewFailureKeepsAccount()
{
    ModelHarness harness;
    const QJsonObject account = harness.storeSignedInAccount();
    harness.sim().creditBalance(account.value("account_number"_L1).toString(), 7);
    auto model = harness.startModel();
    QCOMPARE(model->balanceUsd(), 7.0);

    // The body has both an error code and a detail; the model is expected to show the detail, so
    // the word maintenance must not appear.
    harness.sim().queueReply(u"GET"_s, u"/api/vpn/overview"_s, 503,
                             R"({"error":"maintenance","detail":"Back in five minutes."})");
    ChangeRecorder recorder(model.get());
    QCoro::waitFor(model->refreshOverview());
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"isLoading=true"_s,
                      u"errorMessage=Back in five minutes."_s,
                      u"isLoading=false"_s,
                  }));
    // Unlike a refused session, an unavailable service leaves the user signed in with the last
    // known balance of 7.
    QVERIFY(model->isSignedIn());
    QCOMPARE(model->balanceUsd(), 7.0);
}

void ModelStartupTest::refreshWhileSignedOutSendsNothing()
{
    ModelHarness harness;
    auto model = harness.startModel();
    // Discards the region request made by start-up, so the last check sees only what the refresh
    // sends.
    harness.takeRequests();
    ChangeRecorder recorder(model.get());
    QCoro::waitFor(model->refreshOverview());
    // Not even isLoading may flicker: a signed-out refresh returns before it changes any recorded
    // property.
    COMPARE_LINES(recorder.take(), QStringList());
    QCOMPARE(harness.takeRequests(), QStringList());
}

// The tray icon and the panel observe the model alone; a tunnel change that
// no model operation made (the live check finding the interface) must still
// reach them.
void ModelStartupTest::controllerChangesReachModelObservers()
{
    ModelHarness harness;
    ModelHarness::Options options;
    // A short interval, so the live check notices the flipped flag within a few polls.
    options.pollInterval = std::chrono::milliseconds(20);
    // Shared between the test and the callback: the test can change the answer after the options
    // are handed over, and the captured copy keeps the flag alive for as long as the callback
    // exists.
    auto tunnelUp = std::make_shared<bool>(false);
    options.interfacePresent = [tunnelUp](const QString &) { return *tunnelUp; };
    auto model = harness.startModel(options);
    WireGuardController *wireGuard = model->wireGuard();
    QCOMPARE(wireGuard->state(), TunnelState::disconnected());

    QSignalSpy changed(model.get(), &TarnAppModel::changed);
    QSignalSpy stateChanged(wireGuard, &WireGuardController::stateChanged);
    // Stays at -1 if the handler below never runs, which the later check for 0 or more would
    // catch.
    qsizetype changedWhileEmitting = -1;
    // Notes how many changed signals had arrived at the moment of the state change. If that was 0,
    // the test needs at least 1 afterwards, which proves the model's signal follows the
    // controller's.
    connect(wireGuard, &WireGuardController::stateChanged, this, [&] { changedWhileEmitting = changed.count(); });
    *tunnelUp = true;
    QVERIFY(stateChanged.wait());
    QVERIFY(wireGuard->state().isConnected());
    // The state change itself is forwarded, later on the event loop.
    QVERIFY(changedWhileEmitting >= 0);
    QTRY_VERIFY(changed.count() > changedWhileEmitting);

    changed.clear();
    // Toggled from its current value so that it is a real change. The wait accepts only a signal
    // that arrives while it runs, so this forwarding must also come through the event loop and not
    // from inside the setter.
    wireGuard->setKillSwitchEnabled(!wireGuard->killSwitchEnabled());
    QVERIFY(changed.wait());
}

// Creates a QCoreApplication, which gives signals, timers and coroutines their event loop without
// needing a display.
QTEST_GUILESS_MAIN(ModelStartupTest)
#include "tst_model_startup.moc"
