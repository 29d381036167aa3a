/*
 * Puts one model through connecting, disconnecting, region switches, revocations and the kill
 * switch, against a simulated service and a fake wg-quick and root helper. A case usually brings
 * the model to a starting point, discards the requests and tool runs that took, performs one
 * action and waits for its coroutine. It then compares what the action left behind: property
 * changes in order, HTTP requests, tool and helper runs, and what the keychain, preferences and
 * configuration file hold. Those records accumulate during a case, so draining them or noting
 * their length before the action is what ties the expectations to that action alone.
 */
#include "ChangeRecorder.h"
#include "KeychainStore.h"
#include "LookupRoute.h"
#include "ModelHarness.h"
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace {

// Expected word for word by both the registration and the revocation tables, although the two
// failures differ in whether they also sign the user out.
const QString expired = u"Session expired. Sign in again."_s;
// Given to the fake tool as the failing output, alone or after a warning line, and expected back
// as the error text.
const QString upFailure = u"RTNETLINK answers: Operation not permitted"_s;

// Builds "host:port" from the model's own region list, so expectations follow what the simulator
// serves instead of repeating its addresses. An unlisted region gives an empty string.
QString endpointOf(const TarnAppModel &model, const QString &regionId)
{
    for (const VpnRegion &region : model.regions()) {
        if (region.id == regionId)
            return region.endpointHost + u':' + QString::number(region.endpointPort);
    }
    return {};
}

// Keeps the order of the array, so comparing the result checks order as well as membership. A
// device without an id shows up as an empty string and is not skipped.
QStringList deviceIds(const QJsonArray &devices)
{
    QStringList ids;
    for (const QJsonValue &device : devices)
        ids.append(device.toObject().value("id"_L1).toString());
    return ids;
}

// Looks at the last request, so an earlier registration in the same list does not matter. The
// recorded body is JSON held as text inside a JSON record, hence the second parse. With no request
// it returns an empty object, and the caller's comparison then fails on an empty value.
QJsonObject sentBody(const QJsonArray &requests)
{
    if (requests.isEmpty())
        return {};
    return QJsonDocument::fromJson(requests.last().toObject().value("body"_L1).toString().toUtf8()).object();
}

// A signed-in model on a fresh account: the usual starting point here.
struct SignedIn {
    // The order of these three members matters: they are constructed as declared, so the keychain
    // holds the session before the model starts and reads it. Destruction runs the other way, so
    // the harness outlives the model that uses it.
    ModelHarness harness;
    QJsonObject account;
    std::unique_ptr<TarnAppModel> model;

    explicit SignedIn(const ModelHarness::Options &options = {})
        : account(harness.storeSignedInAccount())
        , model(harness.startModel(options))
    {
        // Drops what start-up itself requested, so a case begins with an empty request list.
        harness.takeRequests();
    }

    // Identifies the account to the simulator, when a case lists its devices or expires its
    // sessions. The session token below serves to register a device as another machine would.
    QString number() const { return account.value("account_number"_L1).toString(); }
    QString session() const { return account.value("session_token"_L1).toString(); }
    QString config() const { return harness.configPath(); }
    QStringList newToolRuns()
    {
        // The harness keeps a growing list of runs, so the count already seen marks where the new
        // ones begin. After a connect and a disconnect a call returns two runs and moves the mark
        // to 2; a following "up" then comes back alone. Calling this and ignoring the result
        // simply moves the mark.
        const QStringList runs = harness.wgQuick().runs();
        const QStringList fresh = runs.mid(m_runsSeen);
        m_runsSeen = runs.size();
        return fresh;
    }

private:
    qsizetype m_runsSeen = 0;
};

// Whether the tunnel's interface is there, as the test says; set up before the model.
struct InterfaceSwitch {
    // Shared and not a plain bool, because the callback given to the model keeps its own
    // reference: a case can flip the value long after the model was built.
    std::shared_ptr<bool> tunnelUp = std::make_shared<bool>(false);

    ModelHarness::Options options() const
    {
        ModelHarness::Options options;
        // Captures the pointer by value and reads through it at each call, so the next live check
        // sees the current setting.
        options.interfacePresent = [up = tunnelUp](const QString &) { return *up; };
        return options;
    }
};

// Connected with the kill switch on: the helper holds the block.
struct Armed : InterfaceSwitch, SignedIn {
    // InterfaceSwitch has to stay the first base. Bases are constructed in the order they are
    // listed, and options() reads tunnelUp while the SignedIn base is being set up.
    Armed()
        : SignedIn(options())
    {
        // These cases follow what the user does after a drop; healing has its own.
        model->setAutoReconnect(false);
        // Switched on before connecting, so that the connect itself puts the block in place.
        model->wireGuard()->setKillSwitchEnabled(true);
        // The interface is reported as present only after this connect. Were it there from the
        // start, the model's first look would take it for a running tunnel, and this toggle would
        // disconnect instead.
        QCoro::waitFor(model->toggleConnection());
        *tunnelUp = true;
        harness.takeRequests();
    }

    // The tunnel goes away behind the app's back and the live check sees it.
    void dropTunnel()
    {
        *tunnelUp = false;
        // Changing the flag alone tells the model nothing; this look makes the controller notice,
        // and waiting for it means the new state is in place when the function returns.
        QCoro::waitFor(model->wireGuard()->refreshLiveStatus());
    }
};

// Returns the whole first matching line, key included, so callers compare against "Endpoint = "
// plus the address. An unreadable file and a file without such a line both give an empty string.
QString endpointLine(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(u"Endpoint = "_s))
            return line;
    }
    return {};
}

} // namespace

// Makes the enum usable as a test data column. The macro specialises a template, so it has to
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(LookupRoute)

class ModelConnectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectSequence();
    void connectPreconditions_data();
    void connectPreconditions();
    void registrationFailure_data();
    void registrationFailure();
    void failedUpStillRetiresPreviousDevice();
    void disconnect_data();
    void disconnect();
    void selectRegion();
    void armedRegionSwitchKeepsTheBlock();
    void regionSwitchWhileConnected();
    void revokeActiveDeviceWhileConnected();
    void revokeAnotherDevice();
    void revocationFailure_data();
    void revocationFailure();
    void killSwitchBanner_data();
    void killSwitchBanner();
    void connectBehindTheBlock_data();
    void connectBehindTheBlock();
    void lookupRouteUnknownUntilFirstLook();
    void lookupRouteFollowsTheMachine_data();
    void lookupRouteFollowsTheMachine();
    void connectBehindTheBlockNamesRememberedEndpoint_data();
    void connectBehindTheBlockNamesRememberedEndpoint();
    void fullPath();
};

void ModelConnectionTest::connectSequence()
{
    SignedIn s;
    // A banner from before is cleared when the connect starts.
    QCoro::waitFor(s.model->signIn(u"1"_s));
    // Created after the failed sign-in, so the list starts with the banner being cleared and not
    // with its appearance. That attempt sends no request either: the request list checked further
    // down holds only the registration and the overview.
    ChangeRecorder recorder(s.model.get());

    QCoro::waitFor(s.model->toggleConnection());

    const QString device = s.model->activeDeviceId().value_or(QString());
    QVERIFY(!device.isEmpty());
    // The two isLoading pairs are separate steps: the first surrounds the registration, the second
    // the overview that brings in the device list. The tunnel comes up between them, when the new
    // device id is already set.
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"errorMessage=absent"_s,
                      u"isLoading=true"_s,
                      u"activeDeviceId="_s + device,
                      u"isLoading=false"_s,
                      u"tunnel=connecting"_s,
                      u"tunnel=connected sg "_s + endpointOf(*s.model, u"sg"_s),
                      u"toastMessage=Encrypted via Singapore."_s,
                      u"isLoading=true"_s,
                      u"devices="_s + device,
                      u"isLoading=false"_s,
                  }));
    QCOMPARE(s.harness.sim().requestsTo(u"POST"_s, u"/api/vpn/devices"_s).size(), 1);
    const QJsonObject body = sentBody(s.harness.sim().requestsTo(u"POST"_s, u"/api/vpn/devices"_s));
    QCOMPARE(body.value("region_id"_L1).toString(), u"sg"_s);
    QCOMPARE(s.harness.takeRequests(), (QStringList { u"POST /api/vpn/devices"_s, u"GET /api/vpn/overview"_s }));
    QCOMPARE(s.newToolRuns(), QStringList { u"up "_s + s.config() });
    // Both values matter to a later start: the model takes its active device id from the keychain,
    // and a tunnel found already running is named by the region kept there.
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::wgDeviceId), device);
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::wgRegionId), u"sg"_s);
    QVERIFY(QFile::exists(s.config()));
}

void ModelConnectionTest::connectPreconditions_data()
{
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("wgQuickInstalled");
    QTest::addColumn<QString>("message");

    QTest::newRow("signed out") << false << true << u"Sign in before connecting."_s;
    QTest::newRow("no wg-quick") << true << false << u"Install wireguard-tools first."_s;
    // Being signed in is checked first.
    QTest::newRow("signed out, no wg-quick") << false << false << u"Sign in before connecting."_s;
}

void ModelConnectionTest::connectPreconditions()
{
    QFETCH(bool, signedIn);
    QFETCH(bool, wgQuickInstalled);
    QFETCH(QString, message);

    ModelHarness harness;
    if (signedIn)
        harness.storeSignedInAccount();
    ModelHarness::Options options;
    options.wgQuickInstalled = wgQuickInstalled;
    auto model = harness.startModel(options);
    harness.takeRequests();
    ChangeRecorder recorder(model.get());

    QCoro::waitFor(model->toggleConnection());

    // A refused connect changes the banner and nothing else. The absence of isLoading, requests
    // and tool runs shows that the checks come before any work begins.
    COMPARE_LINES(recorder.take(), QStringList { u"errorMessage="_s + message });
    QCOMPARE(harness.takeRequests(), QStringList());
    QCOMPARE(harness.wgQuick().runs(), QStringList());
}

void ModelConnectionTest::registrationFailure_data()
{
    QTest::addColumn<bool>("sessionExpired");
    QTest::addColumn<QString>("regionId");
    QTest::addColumn<QString>("message");

    QTest::newRow("session expired") << true << u"sg"_s << expired;
    // The stored identifier goes out even though no listed region has it.
    QTest::newRow("unknown region") << false << u"atlantis"_s << u"Unknown region: atlantis."_s;
}

void ModelConnectionTest::registrationFailure()
{
    QFETCH(bool, sessionExpired);
    QFETCH(QString, regionId);
    QFETCH(QString, message);

    ModelHarness harness;
    const QJsonObject account = harness.storeSignedInAccount();
    // Stands for a device registered in an earlier run; the model picks it up at start. A failed
    // registration has to leave it as the active device, which is checked at the end.
    ModelHarness::storeInKeychain(u"dev-earlier"_s, KeychainStore::Account::wgDeviceId);
    harness.settings().setValue(u"tarn.selectedRegionId"_s, regionId);
    auto model = harness.startModel();
    // The region shown and the region sent can differ. With "atlantis" stored, selectedRegion()
    // falls back to sg because no listed region matches, while the request still carries
    // "atlantis".
    QCOMPARE(model->selectedRegion().id, u"sg"_s);
    harness.takeRequests();
    // Expired after start-up, so the model begins signed in and the registration is the first
    // request to meet the dead session.
    if (sessionExpired)
        harness.sim().expireSessions(account.value("account_number"_L1).toString());
    ChangeRecorder recorder(model.get());

    QCoro::waitFor(model->toggleConnection());

    // Loading ends before the failure is reported, and an expired session signs the user out
    // before the message appears.
    QStringList expected { u"isLoading=true"_s, u"isLoading=false"_s };
    if (sessionExpired)
        expected << u"isSignedIn=false"_s;
    expected << u"errorMessage="_s + message;
    COMPARE_LINES(recorder.take(), expected);
    QCOMPARE(sentBody(harness.sim().requestsTo(u"POST"_s, u"/api/vpn/devices"_s)).value("region_id"_L1).toString(),
             regionId);
    // A failed registration ends the connect there: no DELETE for the earlier device, no overview,
    // and no tool run.
    QCOMPARE(harness.takeRequests(), QStringList { u"POST /api/vpn/devices"_s });
    QCOMPARE(model->activeDeviceId(), u"dev-earlier"_s);
    QCOMPARE(model->wireGuard()->state(), TunnelState::disconnected());
    QCOMPARE(harness.wgQuick().runs(), QStringList());
    // Only the expired session is dropped from the keychain. An unknown region says nothing about
    // the session, so that row keeps it.
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::sessionCookie).has_value(), !sessionExpired);
}

void ModelConnectionTest::failedUpStillRetiresPreviousDevice()
{
    SignedIn s;
    // A connect followed by a disconnect leaves a registered, active device with no tunnel, which
    // is the previous device the next connect has to retire.
    QCoro::waitFor(s.model->toggleConnection());
    QCoro::waitFor(s.model->toggleConnection());
    const QString first = s.model->activeDeviceId().value_or(QString());
    QCOMPARE(s.model->wireGuard()->state(), TunnelState::disconnected());
    s.harness.takeRequests();
    s.newToolRuns();

    // The tool's output has two lines here, while the state and the banner are expected to carry
    // just the last one, without the warning.
    s.harness.wgQuick().failVerb(u"up"_s, u"Warning: something\n"_s + upFailure);
    ChangeRecorder recorder(s.model.get());
    QCoro::waitFor(s.model->toggleConnection());

    const QString second = s.model->activeDeviceId().value_or(QString());
    QVERIFY(!second.isEmpty() && second != first);
    QCOMPARE(s.model->wireGuard()->state(), TunnelState::error(upFailure));
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"isLoading=true"_s,
                      u"activeDeviceId="_s + second,
                      u"isLoading=false"_s,
                      u"tunnel=connecting"_s,
                      u"tunnel=error "_s + upFailure,
                      u"errorMessage="_s + upFailure,
                      u"isLoading=true"_s,
                      u"devices="_s + second,
                      u"isLoading=false"_s,
                  }));
    // The old device is deleted even though the tunnel did not come up. The new registration had
    // already succeeded and replaced it as the active one, so keeping the old device would leave
    // two on the account for one machine.
    QCOMPARE(s.harness.takeRequests(),
             (QStringList { u"POST /api/vpn/devices"_s, u"DELETE /api/vpn/devices/"_s + first,
                            u"GET /api/vpn/overview"_s }));
    QCOMPARE(deviceIds(s.harness.sim().devices(s.number())), QStringList { second });
    QCOMPARE(s.newToolRuns(), QStringList { u"up "_s + s.config() });

    // From the error state the button connects again; it does not disconnect.
    s.harness.wgQuick().succeedVerb(u"up"_s);
    QCoro::waitFor(s.model->toggleConnection());
    QVERIFY(s.model->wireGuard()->state().isConnected());
    QCOMPARE(s.newToolRuns(), QStringList { u"up "_s + s.config() });
    // Each attempt registers afresh and retires its predecessor, so the device from the failed
    // attempt is now the one deleted.
    QCOMPARE(s.harness.takeRequests(),
             (QStringList { u"POST /api/vpn/devices"_s, u"DELETE /api/vpn/devices/"_s + second,
                            u"GET /api/vpn/overview"_s }));
}

void ModelConnectionTest::disconnect_data()
{
    // An empty text doubles as the flag for a down that succeeds; any other text is the failure
    // the fake tool reports.
    QTest::addColumn<QString>("downFailure");
    QTest::newRow("down succeeds") << QString();
    QTest::newRow("down fails") << u"Device or resource busy"_s;
}

void ModelConnectionTest::disconnect()
{
    QFETCH(QString, downFailure);
    SignedIn s;
    QCoro::waitFor(s.model->toggleConnection());
    QVERIFY(s.model->wireGuard()->state().isConnected());
    s.harness.takeRequests();
    s.newToolRuns();
    if (!downFailure.isEmpty())
        s.harness.wgQuick().failVerb(u"down"_s, downFailure);
    ChangeRecorder recorder(s.model.get());

    QCoro::waitFor(s.model->toggleConnection());

    // Both rows pass through "disconnecting". A failed down ends in the error state with the
    // tool's text as banner, and neither reaches "disconnected" nor shows the toast.
    QStringList expected { u"tunnel=disconnecting"_s };
    if (downFailure.isEmpty())
        expected << u"tunnel=disconnected"_s << u"toastMessage=Disconnected."_s;
    else
        expected << u"tunnel=error "_s + downFailure << u"errorMessage="_s + downFailure;
    COMPARE_LINES(recorder.take(), expected);
    // A disconnect registers nothing and refreshes nothing.
    QCOMPARE(s.harness.takeRequests(), QStringList());
    QCOMPARE(s.newToolRuns(), QStringList { u"down "_s + s.config() });
}

void ModelConnectionTest::selectRegion()
{
    SignedIn s;
    ChangeRecorder recorder(s.model.get());

    // sg is already the selection by default, so choosing it again signals nothing and writes no
    // preference. The key's absence below shows the default was not stored as if it were a choice.
    QCoro::waitFor(s.model->selectRegion(u"sg"_s));
    COMPARE_LINES(recorder.take(), QStringList());
    QVERIFY(!s.harness.settings().contains(u"tarn.selectedRegionId"_s));

    QCoro::waitFor(s.model->selectRegion(u"nl"_s));
    COMPARE_LINES(recorder.take(), QStringList { u"selectedRegionId=nl"_s });
    QCOMPARE(s.model->selectedRegion().city, u"Amsterdam"_s);
    QCOMPARE(s.harness.settings().value(u"tarn.selectedRegionId"_s).toString(), u"nl"_s);
    // While disconnected the choice is only stored.
    QCOMPARE(s.harness.takeRequests(), QStringList());
    QCOMPARE(s.newToolRuns(), QStringList());
}

// Moving an armed tunnel never lifts the block: the new tunnel replaces the
// old one in one helper call, with no down or release in between.
void ModelConnectionTest::armedRegionSwitchKeepsTheBlock()
{
    SignedIn s;
    s.model->wireGuard()->setKillSwitchEnabled(true);
    QCoro::waitFor(s.model->toggleConnection());
    QVERIFY(s.model->wireGuard()->killSwitchBlocking());
    // The helper's list also holds the verbs of the first connect; this length is where the region
    // switch begins.
    const qsizetype verbsBefore = s.harness.wgQuick().helperVerbs().size();

    QCoro::waitFor(s.model->selectRegion(u"de"_s));

    QCOMPARE(s.model->wireGuard()->state(), TunnelState::connected(u"de"_s, endpointOf(*s.model, u"de"_s)));
    // One "up" is the whole switch. A "down" in this list would mean a moment without the block,
    // unlike the switch without a kill switch, which goes down and then up.
    QCOMPARE(s.harness.wgQuick().helperVerbs().mid(verbsBefore), QStringList { u"up"_s });
    QCOMPARE(s.harness.wgQuick().block(), u"held"_s);
    QVERIFY(s.model->wireGuard()->killSwitchBlocking());
}

void ModelConnectionTest::regionSwitchWhileConnected()
{
    SignedIn s;
    QCoro::waitFor(s.model->toggleConnection());
    const QString first = s.model->activeDeviceId().value_or(QString());
    s.harness.takeRequests();
    s.newToolRuns();
    ChangeRecorder recorder(s.model.get());

    QCoro::waitFor(s.model->selectRegion(u"de"_s));

    const QString second = s.model->activeDeviceId().value_or(QString());
    QVERIFY(!second.isEmpty() && second != first);
    // Without a kill switch the old tunnel goes down before the new device is registered. The
    // switch shows one toast, for the new region; the disconnect in the middle does not announce
    // itself.
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"selectedRegionId=de"_s,
                      u"tunnel=disconnecting"_s,
                      u"tunnel=disconnected"_s,
                      u"isLoading=true"_s,
                      u"activeDeviceId="_s + second,
                      u"isLoading=false"_s,
                      u"tunnel=connecting"_s,
                      u"tunnel=connected de "_s + endpointOf(*s.model, u"de"_s),
                      u"toastMessage=Encrypted via Frankfurt."_s,
                      u"isLoading=true"_s,
                      u"devices="_s + second,
                      u"isLoading=false"_s,
                  }));
    QCOMPARE(sentBody(s.harness.sim().requestsTo(u"POST"_s, u"/api/vpn/devices"_s)).value("region_id"_L1).toString(),
             u"de"_s);
    // The new device is registered before the old one is deleted, so the account briefly holds
    // both and ends with the new one alone.
    QCOMPARE(s.harness.takeRequests(),
             (QStringList { u"POST /api/vpn/devices"_s, u"DELETE /api/vpn/devices/"_s + first,
                            u"GET /api/vpn/overview"_s }));
    QCOMPARE(s.newToolRuns(), (QStringList { u"down "_s + s.config(), u"up "_s + s.config() }));
    QCOMPARE(s.harness.settings().value(u"tarn.selectedRegionId"_s).toString(), u"de"_s);
    QCOMPARE(deviceIds(s.harness.sim().devices(s.number())), QStringList { second });
}

void ModelConnectionTest::revokeActiveDeviceWhileConnected()
{
    SignedIn s;
    QCoro::waitFor(s.model->toggleConnection());
    const QString device = s.model->activeDeviceId().value_or(QString());
    s.harness.takeRequests();
    s.newToolRuns();
    ChangeRecorder recorder(s.model.get());

    // The account is fresh and this machine made the only registration, so the first device is its
    // own active one.
    QCoro::waitFor(s.model->revokeDevice(s.model->devices().first()));

    // The tunnel goes down first, then the device is forgotten and leaves the list. The list is
    // corrected locally: the requests below contain the DELETE and no new overview. An empty
    // "devices=" means that no device remains.
    COMPARE_LINES(recorder.take(),
                  (QStringList {
                      u"tunnel=disconnecting"_s,
                      u"tunnel=disconnected"_s,
                      u"activeDeviceId=absent"_s,
                      u"devices="_s,
                      u"toastMessage=Device revoked."_s,
                  }));
    QCOMPARE(s.harness.takeRequests(), QStringList { u"DELETE /api/vpn/devices/"_s + device });
    QCOMPARE(s.newToolRuns(), QStringList { u"down "_s + s.config() });
    QCOMPARE(s.harness.sim().devices(s.number()), QJsonArray());
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::wgDeviceId), std::nullopt);
}

void ModelConnectionTest::revokeAnotherDevice()
{
    SignedIn s;
    // Registered before the connect, so the overview that follows the connect lists both devices
    // and the model learns of this one without a separate refresh.
    const QString other = s.harness.registerDeviceElsewhere(s.session(), u"jp"_s);
    QVERIFY(!other.isEmpty());
    QCoro::waitFor(s.model->toggleConnection());
    const QString mine = s.model->activeDeviceId().value_or(QString());
    QCOMPARE(s.model->devices().size(), 2);
    s.harness.takeRequests();
    s.newToolRuns();
    ChangeRecorder recorder(s.model.get());

    VpnDevice otherDevice;
    // Searches by id, so the case does not depend on the order in which the service lists the two
    // devices.
    for (const VpnDevice &device : s.model->devices()) {
        if (device.id == other)
            otherDevice = device;
    }
    QCoro::waitFor(s.model->revokeDevice(otherDevice));

    // Revoking a device other than this machine's leaves the tunnel and the active id alone: no
    // tunnel change is recorded, no tool runs, and the keychain still holds this machine's id.
    COMPARE_LINES(recorder.take(), (QStringList { u"devices="_s + mine, u"toastMessage=Device revoked."_s }));
    QCOMPARE(s.harness.takeRequests(), QStringList { u"DELETE /api/vpn/devices/"_s + other });
    QCOMPARE(s.newToolRuns(), QStringList());
    QVERIFY(s.model->wireGuard()->state().isConnected());
    QCOMPARE(deviceIds(s.harness.sim().devices(s.number())), QStringList { mine });
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::wgDeviceId), mine);
}

void ModelConnectionTest::revocationFailure_data()
{
    QTest::addColumn<bool>("sessionExpired");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown device") << false << u"Device not found."_s;
    // Shown as text only: no sign-out here.
    QTest::newRow("session expired") << true << expired;
}

void ModelConnectionTest::revocationFailure()
{
    QFETCH(bool, sessionExpired);
    QFETCH(QString, message);
    SignedIn s;
    QCoro::waitFor(s.model->toggleConnection());
    const QList<VpnDevice> devices = s.model->devices();
    s.harness.takeRequests();
    if (sessionExpired)
        s.harness.sim().expireSessions(s.number());
    ChangeRecorder recorder(s.model.get());

    // This machine's own device takes the tunnel down first, and it stays down.
    VpnDevice target = devices.first();
    // The altered id no longer matches the active device, so in this row the tunnel stays up and
    // the DELETE fails at the service. The other row keeps the real id and meets the expired
    // session.
    if (!sessionExpired)
        target.id = u"dev-nobody-has"_s;
    QCoro::waitFor(s.model->revokeDevice(target));

    QStringList expected;
    if (sessionExpired)
        expected << u"tunnel=disconnecting"_s << u"tunnel=disconnected"_s;
    expected << u"errorMessage="_s + message;
    COMPARE_LINES(recorder.take(), expected);
    QCOMPARE(s.harness.takeRequests(), QStringList { u"DELETE /api/vpn/devices/"_s + target.id });
    // A failed revocation rolls nothing forward: list, active id and session stay as they were.
    // With an expired session that differs from a failed registration, which signs the user out
    // and removes the stored session.
    QCOMPARE(s.model->devices(), devices);
    QCOMPARE(s.model->activeDeviceId(), devices.first().id);
    QVERIFY(s.model->isSignedIn());
    QCOMPARE(s.model->wireGuard()->state().isConnected(), !sessionExpired);
    QVERIFY(ModelHarness::keychainValue(KeychainStore::Account::sessionCookie).has_value());
}

void ModelConnectionTest::killSwitchBanner_data()
{
    QTest::addColumn<bool>("tunnelGone");
    // The block as the helper finds it: "held" or "missing" (its rules removed).
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("banner");
    QTest::addColumn<QString>("bannerAfterReapplying");

    // With both the rules and the tunnel gone, the missing block takes precedence in the banner.
    // Reapplying restores the block, so that row moves on to the drop message because the tunnel
    // is still down, while the row with a live tunnel ends with no banner.
    const QString dropMessage = WireGuardController::killSwitchDropMessage();
    const QString missing = WireGuardController::killSwitchMissingMessage();
    QTest::newRow("tunnel dropped behind the block") << true << u"held"_s << dropMessage << dropMessage;
    QTest::newRow("rules removed, tunnel up") << false << u"missing"_s << missing << QString();
    QTest::newRow("rules removed, tunnel gone") << true << u"missing"_s << missing << dropMessage;
}

void ModelConnectionTest::killSwitchBanner()
{
    QFETCH(bool, tunnelGone);
    QFETCH(QString, block);
    QFETCH(QString, banner);
    QFETCH(QString, bannerAfterReapplying);

    Armed s;
    WireGuardController *wireGuard = s.model->wireGuard();
    QVERIFY(wireGuard->state().isConnected());
    QVERIFY(wireGuard->killSwitchBlocking());
    QCOMPARE(s.model->errorMessage(), std::nullopt);

    // Changes the block and the interface behind the controller's back; the look that follows has
    // to discover both at once.
    s.harness.wgQuick().setBlock(block);
    *s.tunnelUp = !tunnelGone;
    QCoro::waitFor(wireGuard->refreshLiveStatus(true));
    QCOMPARE(s.model->errorMessage(), banner);
    QCOMPARE(wireGuard->state().isConnected(), !tunnelGone);

    QCoro::waitFor(s.model->reapplyKillSwitch());
    QCOMPARE(s.harness.wgQuick().helperVerbs().last(), u"arm"_s);
    QVERIFY(wireGuard->killSwitchBlocking());
    // An absent message is turned into an empty string so it can be compared with the table, where
    // an empty text stands for no banner.
    QCOMPARE(s.model->errorMessage().value_or(QString()), bannerAfterReapplying);
}

void ModelConnectionTest::connectBehindTheBlock_data()
{
    // Which step fails, if any: "registration" or "up".
    QTest::addColumn<QString>("failing");
    // After the opening for the service.
    QTest::addColumn<QStringList>("laterVerbs");
    // In the row that connects, just the kind of this state is compared, so its empty endpoint is
    // a placeholder. The two error rows are compared in full, message included.
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<QString>("banner");

    QTest::newRow("connects") << QString() << QStringList { u"up"_s } << TunnelState::connected(u"sg"_s, QString())
                              << QString();
    // State and banner differ here: the state keeps the drop message, since the tunnel is still
    // down behind the block, while the banner shows the detail from the service's reply.
    QTest::newRow("registration fails: the opening closes, the block stays")
        << u"registration"_s << QStringList { u"close-service"_s }
        << TunnelState::error(WireGuardController::killSwitchDropMessage()) << u"Back in five minutes."_s;
    QTest::newRow("up fails: the opening closes, the block stays")
        << u"up"_s << QStringList { u"up"_s, u"close-service"_s }
        << TunnelState::error(WireGuardController::blockingMessage() + u' ' + upFailure) << QString();
}

void ModelConnectionTest::connectBehindTheBlock()
{
    QFETCH(QString, failing);
    QFETCH(QStringList, laterVerbs);
    QFETCH(TunnelState, state);
    QFETCH(QString, banner);

    Armed s;
    s.dropTunnel();
    WireGuardController *wireGuard = s.model->wireGuard();
    QCOMPARE(wireGuard->state(), TunnelState::error(WireGuardController::killSwitchDropMessage()));
    QCOMPARE(s.model->errorMessage(), WireGuardController::killSwitchDropMessage());
    if (failing == u"registration")
        s.harness.sim().queueReply(u"POST"_s, u"/api/vpn/devices"_s, 503,
                                   R"({"error":"maintenance","detail":"Back in five minutes."})");
    if (failing == u"up")
        s.harness.wgQuick().failVerb(u"up"_s, upFailure);
    const qsizetype verbsBefore = s.harness.wgQuick().helperVerbs().size();
    // What the helper had done when the registration went out.
    QStringList verbsWhenRegistering;
    connect(s.model.get(), &TarnAppModel::isLoadingChanged, this, [&] {
        // Loading turns true as the registration starts, so this captures the helper's verbs at
        // that moment. The isEmpty() test keeps the first non-empty capture; the later loading
        // phase for the overview would otherwise add "up" to it.
        if (s.model->isLoading() && verbsWhenRegistering.isEmpty())
            verbsWhenRegistering = s.harness.wgQuick().helperVerbs().mid(verbsBefore);
    });

    QCoro::waitFor(s.model->toggleConnection());

    // The service is the helper's own to know: the app hands it nothing.
    const QString opening = u"open-service"_s;
    // The opening has to come before the registration, because the block still stands while the
    // app needs to reach the service.
    QCOMPARE(verbsWhenRegistering, QStringList { opening });
    // After a failed step the opening is closed again with "close-service". When the connect
    // succeeds, "up" is the last verb and no separate close follows.
    QCOMPARE(s.harness.wgQuick().helperVerbs().mid(verbsBefore), QStringList { opening } + laterVerbs);
    QCOMPARE(s.harness.takeRequests().value(0), u"POST /api/vpn/devices"_s);
    QCOMPARE(wireGuard->state().kind(), state.kind());
    if (!state.isConnected())
        QCOMPARE(wireGuard->state(), state);
    QVERIFY(wireGuard->killSwitchBlocking());
    QCOMPARE(s.harness.wgQuick().block(), u"held"_s);
    // An empty banner in the table means that the banner repeats the state's own message; the
    // registration row is the one that names a different text.
    QCOMPARE(s.model->errorMessage().value_or(QString()), banner.isEmpty() ? state.message() : banner);
}

// Before the controller has looked, its defaults say nothing of the machine.
void ModelConnectionTest::lookupRouteUnknownUntilFirstLook()
{
    ModelHarness harness;
    // makeModel() returns before start-up has run, which leaves time to see the route while it is
    // still unknown. QTRY_COMPARE then runs the event loop until the first look has set it, and
    // the last wait lets the bootstrap finish before the model is destroyed.
    const auto model = harness.makeModel(ModelHarness::Options());
    QCOMPARE(model->api()->lookupRoute(), LookupRoute::Unknown);
    QTRY_COMPARE(model->api()->lookupRoute(), LookupRoute::Open);
    QCoro::waitFor(model->untilBootstrapped());
}

// The client learns from the controller where a lookup would travel.
void ModelConnectionTest::lookupRouteFollowsTheMachine_data()
{
    QTest::addColumn<bool>("tunnelGone");
    QTest::addColumn<QString>("block");
    QTest::addColumn<LookupRoute>("route");
    // A live tunnel carries lookups. With the tunnel gone, a "missing" block still counts as
    // Blocked, just as a held one does; among these rows, lookups travel in the open only when the
    // block is "off".
    QTest::newRow("tunnel up behind the block") << false << u"held"_s << LookupRoute::Tunnel;
    QTest::newRow("tunnel dropped behind the block") << true << u"held"_s << LookupRoute::Blocked;
    QTest::newRow("rules removed, tunnel gone") << true << u"missing"_s << LookupRoute::Blocked;
    QTest::newRow("no block, tunnel gone") << true << u"off"_s << LookupRoute::Open;
}

void ModelConnectionTest::lookupRouteFollowsTheMachine()
{
    QFETCH(bool, tunnelGone);
    QFETCH(QString, block);
    QFETCH(LookupRoute, route);

    Armed s;
    // Checks the starting point first, so the rows that expect another route prove a change and
    // not a default.
    QCOMPARE(s.model->api()->lookupRoute(), LookupRoute::Tunnel);
    s.harness.wgQuick().setBlock(block);
    *s.tunnelUp = !tunnelGone;
    QCoro::waitFor(s.model->wireGuard()->refreshLiveStatus(true));
    QCOMPARE(s.model->api()->lookupRoute(), route);
}

// From behind the block the helper is handed the server's remembered
// address, so it need look nothing up; the panel still names the server.
void ModelConnectionTest::connectBehindTheBlockNamesRememberedEndpoint_data()
{
    QTest::addColumn<bool>("remembered");
    QTest::newRow("remembered") << true;
    QTest::newRow("never seen") << false;
}

void ModelConnectionTest::connectBehindTheBlockNamesRememberedEndpoint()
{
    QFETCH(bool, remembered);

    Armed s;
    WireGuardController *wireGuard = s.model->wireGuard();
    const QString shown = wireGuard->state().endpoint().value_or(QString());
    // Cuts at the last colon to drop the port: "host:51820" becomes "host", the key under which
    // the address is remembered.
    const QString host = shown.left(shown.lastIndexOf(u':'));
    QVERIFY(!host.isEmpty());
    QCOMPARE(endpointLine(s.harness.configPath()), u"Endpoint = "_s + shown);
    // An entry has the form host=address, without a port. The row for a server never seen removes
    // the key altogether, so nothing an earlier step stored can supply an address.
    s.harness.settings().setValue(u"tarn.endpointAddresses"_s, remembered ? host + u"=203.0.113.5"_s : QString());
    if (!remembered)
        s.harness.settings().remove(u"tarn.endpointAddresses"_s);
    s.harness.settings().sync();
    s.dropTunnel();
    QCOMPARE(s.model->api()->lookupRoute(), LookupRoute::Blocked);

    QCoro::waitFor(s.model->toggleConnection());
    QVERIFY(wireGuard->state().isConnected());
    QCOMPARE(wireGuard->state().endpoint(), std::optional(shown));
    QCOMPARE(endpointLine(s.harness.configPath()),
             remembered ? u"Endpoint = 203.0.113.5:51820"_s : u"Endpoint = "_s + shown);
}

// One user's whole path through the app against the simulator.
void ModelConnectionTest::fullPath()
{
    ModelHarness harness;
    auto model = harness.startModel();
    // Signed out, start-up asks for the region list alone; the overview is first requested once an
    // account exists.
    QCOMPARE(harness.takeRequests(), QStringList { u"GET /api/vpn/regions"_s });
    QCOMPARE(harness.wgQuick().runs(), QStringList());

    QCoro::waitFor(model->createAnonymousAccount());
    QVERIFY(model->isSignedIn());
    // The generated token is the account number, used further down to ask the simulator for this
    // account's devices. It has to be read before it is dismissed, which clears it.
    const QString number = model->newlyGeneratedToken().value_or(QString());
    QCOMPARE(harness.takeRequests(), (QStringList { u"POST /api/auth/anonymous"_s, u"GET /api/vpn/overview"_s }));
    model->dismissNewlyGeneratedToken();
    QCOMPARE(model->newlyGeneratedToken(), std::nullopt);

    // Another machine of the same account, revoked later from here.
    const QString session = ModelHarness::keychainValue(KeychainStore::Account::sessionCookie).value_or(QString());
    const QString other = harness.registerDeviceElsewhere(session, u"us-west"_s);
    QVERIFY(!other.isEmpty());
    harness.takeRequests();

    QCoro::waitFor(model->toggleConnection());
    const QString first = model->activeDeviceId().value_or(QString());
    QCOMPARE(model->wireGuard()->state(), TunnelState::connected(u"sg"_s, endpointOf(*model, u"sg"_s)));
    QCOMPARE(model->toastMessage(), u"Encrypted via Singapore."_s);
    QCOMPARE(harness.takeRequests(), (QStringList { u"POST /api/vpn/devices"_s, u"GET /api/vpn/overview"_s }));

    QCoro::waitFor(model->selectRegion(u"jp"_s));
    const QString second = model->activeDeviceId().value_or(QString());
    QCOMPARE(model->wireGuard()->state(), TunnelState::connected(u"jp"_s, endpointOf(*model, u"jp"_s)));
    QCOMPARE(model->toastMessage(), u"Encrypted via Tokyo."_s);
    QCOMPARE(harness.takeRequests(),
             (QStringList { u"POST /api/vpn/devices"_s, u"DELETE /api/vpn/devices/"_s + first,
                            u"GET /api/vpn/overview"_s }));
    // This machine's replacement device and the other machine's: the region switch retired the
    // first device but left the other alone.
    QCOMPARE(model->devices().size(), 2);

    VpnDevice otherDevice;
    // Filling in the id is enough, because the request names the device by it and the comparison
    // with the active device decides whether the tunnel goes down.
    otherDevice.id = other;
    QCoro::waitFor(model->revokeDevice(otherDevice));
    QCOMPARE(model->toastMessage(), u"Device revoked."_s);
    QCOMPARE(harness.takeRequests(), QStringList { u"DELETE /api/vpn/devices/"_s + other });
    QCOMPARE(deviceIds(harness.sim().devices(number)), QStringList { second });

    QCoro::waitFor(model->toggleConnection());
    QCOMPARE(model->wireGuard()->state(), TunnelState::disconnected());
    QCOMPARE(model->toastMessage(), u"Disconnected."_s);
    QCOMPARE(harness.takeRequests(), QStringList());

    // The tunnel is already down, so signing out is purely local here: no request goes out and no
    // tool runs.
    QCoro::waitFor(model->signOut());
    QVERIFY(!model->isSignedIn());
    QCOMPARE(model->toastMessage(), u"Signed out."_s);
    QCOMPARE(harness.takeRequests(), QStringList());
    QCOMPARE(model->errorMessage(), std::nullopt);

    const QString config = harness.configPath();
    // The run list was not drained on the way, so it covers the whole path: the first connect, the
    // down and up of the move to jp, and the final disconnect.
    QCOMPARE(harness.wgQuick().runs(),
             (QStringList { u"up "_s + config, u"down "_s + config, u"up "_s + config, u"down "_s + config }));
    QCOMPARE(ModelHarness::keychainValue(KeychainStore::Account::sessionCookie), std::nullopt);
    // Signing out removes the session but keeps the WireGuard private key and the chosen region,
    // which stay with the machine.
    QVERIFY(ModelHarness::keychainValue(KeychainStore::Account::wgPrivateKey).has_value());
    QCOMPARE(harness.settings().value(u"tarn.selectedRegionId"_s).toString(), u"jp"_s);
}

// Runs the cases under a QCoreApplication, which provides the event loop the waits depend on
// without needing a display.
QTEST_GUILESS_MAIN(ModelConnectionTest)
#include "tst_model_connection.moc"
