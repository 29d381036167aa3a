/*
 * Drives the API client end to end and checks what each operation leaves behind. init() empties
 * the keychain and starts a fresh simulator, temporary home and client; cleanup() takes them down
 * again, and Qt Test runs the pair around every data row. A typical test queues a reply or signs
 * in, runs one operation through settle(), then compares the returned value or failure with the
 * simulator's request log, the keychain entries and the configuration file. The keychain lies
 * outside the test object and is shared by everything in the session, so two runs on the same
 * keychain would disturb each other.
 */
#include "ClientEnvironment.h"
#include "DeviceLabel.h"
#include "KeychainStore.h"
#include "Settle.h"
#include "SimulatorProcess.h"
#include "TarnApiClient.h"
#include "WireGuardConfig.h"
#include "WireGuardKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <sys/stat.h>

// The client against tarn-sim over real HTTP, with the session's Secret
// Service (scripts/with-keyring.sh) and a throw-away home directory.
namespace {

using Headers = SimulatorProcess::Headers;
using OptionalText = std::optional<QString>;

// init() and cleanup() empty exactly these accounts, and keychainSnapshot() compares them. An
// account that the client starts to write has to be added here, or its value carries over into the
// next test and a snapshot does not notice that it changed.
const char *const allAccounts[] = { KeychainStore::Account::sessionCookie,    KeychainStore::Account::sessionOrigin,
                                    KeychainStore::Account::accountTokenHint, KeychainStore::Account::wgPrivateKey,
                                    KeychainStore::Account::wgDeviceId,       KeychainStore::Account::wgRegionId };

// Gives nullopt when nothing is stored, which the tests keep apart from a stored empty string. It
// waits on the keychain directly and not through settle(), so it relies on a keychain that
// answers.
OptionalText stored(const char *account)
{
    return QCoro::waitFor(KeychainStore::read(QString::fromLatin1(account)));
}

// Takes the account first, while KeychainStore::save takes the value first; both are strings
// there, so swapped arguments would still compile.
void store(const char *account, const QString &value)
{
    QCoro::waitFor(KeychainStore::save(value, QString::fromLatin1(account)));
}

// Removes the entry from the keychain itself. KeychainStore::forget, used in
// clientGoneWhileTheKeychainAnswers(), is a different thing: it drops what is kept in memory.
void forget(const char *account)
{
    QCoro::waitFor(KeychainStore::remove(QString::fromLatin1(account)));
}

// Missing entries are recorded as nullopt instead of being left out, so comparing two snapshots
// shows added, removed and changed entries alike.
QMap<QString, OptionalText> keychainSnapshot()
{
    QMap<QString, OptionalText> snapshot;
    for (const char *account : allAccounts)
        snapshot.insert(QString::fromLatin1(account), stored(account));
    return snapshot;
}

// A file that cannot be opened reads as empty. Comparisons with expected text then fail normally,
// but a missing file and an empty one look the same to the caller.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

int modeOf(const QString &path)
{
    struct stat status {
    };
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
    // regular file with st_mode 0100600 gives 0600. On failure the result is -1, which equals no
    // real mode, so the comparison fails.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// JSON keys are case-sensitive, so callers pass the lower-case form in which the simulator logs
// header names. A missing header gives an empty string; hasHeader() tells missing from empty.
QString header(const QJsonObject &request, const char *name)
{
    return request.value(QLatin1String("headers")).toObject().value(QLatin1String(name)).toString();
}

bool hasHeader(const QJsonObject &request, const char *name)
{
    return request.value(QLatin1String("headers")).toObject().contains(QLatin1String(name));
}

// The log holds the body as a string inside JSON, so it has to be parsed a second time. A body
// that is not a JSON object comes back as an empty object, and lookups in it give empty values.
QJsonObject bodyOf(const QJsonObject &request)
{
    return QJsonDocument::fromJson(request.value(QLatin1String("body")).toString().toUtf8()).object();
}

// Derives the public key with the wg tool instead of the program's own WireGuardKeys, so that
// registerDevice() checks the key pair against an independent implementation. The caller has to
// make sure that the tool is installed.
QString wgPubkey(const QString &privateKey)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/wg"), { QStringLiteral("pubkey") });
    process.waitForStarted();
    process.write(privateKey.toLatin1() + '\n');
    // wg pubkey reads its key from standard input up to the end; without closing the channel it
    // would keep waiting and waitForFinished() would run into its timeout.
    process.closeWriteChannel();
    process.waitForFinished();
    // The tool ends its output with a line break, which would make the key differ from the 44
    // characters it is compared with.
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

// A complete region that tests copy and change in one field, so that a different outcome can be
// traced to that field.
VpnRegion sampleRegion()
{
    VpnRegion region;
    region.id = QStringLiteral("sg");
    region.name = QStringLiteral("Singapore");
    region.countryCode = QStringLiteral("sg");
    region.city = QStringLiteral("Singapore");
    region.endpointHost = QStringLiteral("sg-01.tarn.example");
    region.endpointPort = 51820;
    region.publicKey = QStringLiteral("HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=");
    region.dnsServers = QStringLiteral("10.64.0.1");
    region.status = QStringLiteral("online");
    return region;
}

// The starting point for the refusal rows. Both addresses name a single host, /32 for IPv4 and
// /128 for IPv6, and the region is the one the device refers to; each refusal built from it then
// differs in one respect.
DeviceRegistrationResponse sampleRegistration()
{
    DeviceRegistrationResponse response;
    response.ok = true;
    response.device.id = QStringLiteral("dev_queued");
    response.device.orgId = QStringLiteral("org_1");
    response.device.userId = QStringLiteral("usr_1");
    response.device.label = QStringLiteral("Linux");
    response.device.regionId = QStringLiteral("sg");
    response.device.publicKey = QStringLiteral("HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=");
    response.device.ipv4Cidr = QStringLiteral("10.64.0.9/32");
    response.device.ipv6Cidr = QStringLiteral("fd00:64::9/128");
    response.device.ipSlot = 9;
    response.region = sampleRegion();
    return response;
}

// Encodes through the program's own wire format, so the simulated reply follows the field names
// without repeating them here. The address is not checked at this point, and the rows pass
// distinct ones to show which reply was used.
QByteArray usdcReply(const char *address)
{
    UsdcAddressResponse response;
    response.address = QString::fromLatin1(address);
    response.minDepositUsd = 5;
    return wire::encode(response);
}

} // namespace

// One object serves the whole run, so whatever belongs to a single test is held by pointer and
// rebuilt in init(). The helpers stand before "private slots" on purpose: Qt Test runs each
// private slot as a test, apart from the special names such as init, cleanup and those ending in
// _data.
class TestApiClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<SimulatorProcess> sim;
    std::unique_ptr<TarnApiClient> client;
    // Deletes its directory when it is destroyed, so files written by a registration last until
    // cleanup().
    std::unique_ptr<QTemporaryDir> home;

    // Spelled out by hand instead of asking the client, so that the file checks do not depend on
    // the client's own answer; configPathFollowsHome() ties the two together.
    QString configPath() const { return home->path() + QStringLiteral("/.config/tarn/wg0.conf"); }

    // The home path keeps registrations out of the real home directory. A test that builds a
    // second client should start from these options for the same reason.
    TarnApiClient::Options optionsFor(const QString &origin) const
    {
        TarnApiClient::Options options;
        options.origin = origin;
        options.homePath = home->path();
        return options;
    }

    // A session as sign-in keeps it: with the origin it was made with.
    void storeSession(const QString &value, const std::optional<QString> &origin = {})
    {
        // The origin is stored along with the value because a session is used only with the origin
        // it belongs to, as sessionOfAnotherOrigin() shows. The default is worked out at the time
        // of the call, since init() starts another simulator for the next test.
        store(KeychainStore::Account::sessionOrigin, origin.value_or(sim->baseUrl()));
        store(KeychainStore::Account::sessionCookie, value);
    }

    // A real account at the simulator, signed in through the client.
    QString signIn()
    {
        // The account is made at the simulator directly, so the client's part begins with the
        // login.
        const QString number = sim->createAccount().value(QLatin1String("account_number")).toString();
        const auto login = settle(client->loginWithToken(number));
        // A failed sign-in is only reported here, because this helper returns a value and cannot
        // use QVERIFY. The calling test goes on and fails at its own checks, with this line in the
        // log as the explanation.
        if (login.failure)
            qWarning().noquote() << "sign-in failed:" << login.failure->text;
        // Tests count requests from zero after signing in; without this the login would be the
        // first entry and a check for exactly one request would fail.
        sim->clearRequestLog();
        return number;
    }

    QJsonArray requests() const { return sim->requestLog(); }

private slots:
    void init()
    {
        // Emptying first covers a previous run that was aborted before cleanup(), whose entries
        // would otherwise count as a stored session here.
        for (const char *account : allAccounts)
            forget(account);
        home = std::make_unique<QTemporaryDir>();
        sim = std::make_unique<SimulatorProcess>();
        // A failed check in init() makes Qt Test skip the test function, so no test runs against a
        // simulator that is not there.
        QVERIFY2(sim->isRunning(), "tarn-sim did not start");
        // Comes last because the options need both the simulator's address and the temporary home.
        client = std::make_unique<TarnApiClient>(optionsFor(sim->baseUrl()));
    }

    void cleanup()
    {
        // The client goes first, as it uses the simulator and the home directory. The keychain is
        // emptied after it, when this client can no longer write to it.
        client.reset();
        sim.reset();
        home.reset();
        for (const char *account : allAccounts)
            forget(account);
    }

    void configPathFollowsHome() { QCOMPARE(client->wireGuardConfigPath(), configPath()); }

    // What every operation puts on the wire while signed in.
    void requestOnTheWire_data()
    {
        // An index into the array of operations in requestOnTheWire(). The numbers and the order
        // of that array have to change together, or a row checks the wrong call.
        QTest::addColumn<int>("operation");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("withBody");
        QTest::addColumn<bool>("withCookie");

        // Both account operations and the region list go out without a cookie although the test
        // has signed in before; the other four carry it. An account is created with a POST that
        // has no body, and therefore no content type.
        QTest::newRow("createAnonymousAccount") << 0 << "POST"
                                                << "/api/auth/anonymous" << false << false;
        QTest::newRow("loginWithToken") << 1 << "POST"
                                        << "/api/auth/token-login" << true << false;
        QTest::newRow("fetchRegions") << 2 << "GET"
                                      << "/api/vpn/regions" << false << false;
        QTest::newRow("fetchOverview") << 3 << "GET"
                                       << "/api/vpn/overview" << false << true;
        QTest::newRow("registerDevice") << 4 << "POST"
                                        << "/api/vpn/devices" << true << true;
        QTest::newRow("deleteDevice") << 5 << "DELETE"
                                      << "/api/vpn/devices/dev_x" << false << true;
        QTest::newRow("fetchUsdcDepositAddress") << 6 << "POST"
                                                 << "/api/billing/usdc-address" << true << true;
    }

    void requestOnTheWire()
    {
        QFETCH(int, operation);
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(bool, withBody);
        QFETCH(bool, withCookie);

        const QString number = signIn();
        // Read before the operation runs, because creating an account or logging in replaces the
        // stored session. The dereference relies on signIn() having stored one.
        const QString session = *stored(KeychainStore::Account::sessionCookie);
        // The operations return different types, so each is wrapped in a function without a
        // result. Their outcome is dropped: dev_x was not registered here, for instance, and what
        // matters is the request that was logged.
        const std::function<void()> operations[] = {
            [&] { settle(client->createAnonymousAccount()); },
            [&] { settle(client->loginWithToken(number)); },
            [&] { settle(client->fetchRegions()); },
            [&] { settle(client->fetchOverview()); },
            [&] { settle(client->registerDevice(QStringLiteral("sg"), std::nullopt)); },
            [&] { settle(client->deleteDevice(QStringLiteral("dev_x"))); },
            [&] { settle(client->fetchUsdcDepositAddress()); },
        };
        operations[operation]();

        const QJsonArray log = requests();
        // Exactly one entry shows that the operation neither repeats its request nor sends an
        // additional one.
        QCOMPARE(log.size(), 1);
        const QJsonObject request = log.first().toObject();
        QCOMPARE(request.value(QLatin1String("method")).toString(), method);
        QCOMPARE(request.value(QLatin1String("path")).toString(), path);
        QCOMPARE(header(request, "accept"), QStringLiteral("application/json"));
        QCOMPARE(header(request, "user-agent"), QStringLiteral("TARN-Linux/1.0.0"));
        // Presence is compared in both directions, so a content type on a request without a body
        // fails just like a missing one. The same holds for the cookie below.
        QCOMPARE(hasHeader(request, "content-type"), withBody);
        if (withBody)
            QCOMPARE(header(request, "content-type"), QStringLiteral("application/json"));
        QCOMPARE(hasHeader(request, "cookie"), withCookie);
        if (withCookie)
            QCOMPARE(header(request, "cookie"), QStringLiteral("__Host-tarn_session=") + session);
    }

    void requestBodies()
    {
        const QString number = signIn();
        // Logging in again is what puts a login into the log, since signIn() cleared it. From here
        // on the log grows, and the checks look at its last entry.
        QVERIFY(settle(client->loginWithToken(number)).value);
        // Compared as text and not as JSON, which pins the exact bytes, including the absence of
        // blanks and of further fields.
        QCOMPARE(requests().last().toObject().value(QLatin1String("body")).toString(),
                 QStringLiteral("{\"account_token\":\"%1\"}").arg(number));

        QVERIFY(settle(client->fetchUsdcDepositAddress()).value);
        // The deposit request sends an empty JSON object, which is not the same as an empty body
        // and goes with its content type.
        QCOMPARE(requests().last().toObject().value(QLatin1String("body")).toString(), QStringLiteral("{}"));

        const auto registration = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt));
        QVERIFY(registration.value);
        const QJsonObject body = bodyOf(requests().last().toObject());
        // keys() returns the names in sorted order, so this list has to stay alphabetical.
        // Comparing the whole list also rules out additional fields.
        QCOMPARE(body.keys(),
                 (QStringList { QStringLiteral("label"), QStringLiteral("public_key"), QStringLiteral("region_id") }));
        QCOMPARE(body.value(QLatin1String("region_id")).toString(), QStringLiteral("sg"));
        // The expected label is worked out from this computer's name by the same function, so the
        // test does not depend on the host it runs on.
        QCOMPARE(body.value(QLatin1String("label")).toString(),
                 DeviceLabel::choose(std::nullopt, DeviceLabel::computerName()));
        // A WireGuard key has 32 bytes; Base64 turns them into 11 groups of 4 characters, padding
        // included, which makes 44.
        QCOMPARE(body.value(QLatin1String("public_key")).toString().size(), 44);

        // Surrounding blanks are cut from a label given by the caller: "  Desk  " is sent as
        // "Desk".
        QVERIFY(settle(client->registerDevice(QStringLiteral("sg"), QStringLiteral("  Desk  "))).value);
        QCOMPARE(bodyOf(requests().last().toObject()).value(QLatin1String("label")).toString(), QStringLiteral("Desk"));
    }

    // The session value goes out exactly as stored.
    void cookieSentUnchanged()
    {
        // A quotation mark, an equals sign and a blank are characters that cookie handling might
        // quote, split or escape.
        storeSession(QStringLiteral("a\"b=c d"));
        // The session is made up, so a reply is queued for it. The resulting failure is ignored,
        // as only the header that was sent is of interest.
        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/overview"), 401, QByteArray());
        settle(client->fetchOverview());
        QCOMPARE(header(requests().first().toObject(), "cookie"), QStringLiteral("__Host-tarn_session=a\"b=c d"));
    }

    void authenticatedWithoutSession_data()
    {
        // OptionalText() stands for no entry and OptionalText(QString()) for an entry with an
        // empty value. Both have to count as signed out.
        QTest::addColumn<int>("operation");
        QTest::addColumn<OptionalText>("session");
        QTest::newRow("overview, nothing stored") << 0 << OptionalText();
        QTest::newRow("overview, empty") << 0 << OptionalText(QString());
        QTest::newRow("register, nothing stored") << 1 << OptionalText();
        QTest::newRow("register, empty") << 1 << OptionalText(QString());
        QTest::newRow("delete, nothing stored") << 2 << OptionalText();
        QTest::newRow("deposit, empty") << 3 << OptionalText(QString());
    }

    void authenticatedWithoutSession()
    {
        QFETCH(int, operation);
        QFETCH(OptionalText, session);
        // storeSession() also stores the matching origin, so in the "empty" rows the empty value
        // is the one reason to refuse.
        if (session)
            storeSession(*session);
        const std::function<std::optional<Failure>()> operations[] = {
            [&] { return settle(client->fetchOverview()).failure; },
            [&] { return settle(client->registerDevice(QStringLiteral("sg"), std::nullopt)).failure; },
            [&] { return settle(client->deleteDevice(QStringLiteral("dev_1"))).failure; },
            [&] { return settle(client->fetchUsdcDepositAddress()).failure; },
        };
        const auto failure = operations[operation]();
        QVERIFY(failure);
        QCOMPARE(failure->kind, std::optional(TarnApiError::Kind::Unauthorized));
        QCOMPARE(failure->text, QStringLiteral("Session expired. Sign in again."));
        // The client decides this by itself: the failure looks like an expired session, yet
        // nothing was sent.
        QCOMPARE(requests().size(), 0);
        // Registration has to check the session before it prepares anything. A configuration
        // directory or a private key left at this point would mean that work began for a request
        // that could not be sent.
        QVERIFY(!QFileInfo::exists(home->path() + QStringLiteral("/.config")));
        QCOMPARE(stored(KeychainStore::Account::wgPrivateKey), OptionalText());
    }

    // Replies as the service might send them, through fetchRegions.
    void replyOutcomes_data()
    {
        // The kind travels as an int and is cast back in replyOutcomes(). errorStatus holds the
        // HTTP status for HttpError and 0 for the other kinds.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("errorStatus");
        QTest::addColumn<QString>("text");

        const int http = int(TarnApiError::Kind::HttpError);
        const int parse = int(TarnApiError::Kind::DecodingFailed);
        const int unauthorized = int(TarnApiError::Kind::Unauthorized);
        // The first four rows show the order in which the text is chosen: detail, then error, then
        // a general sentence with the status. A body that is not JSON, such as an HTML page, is
        // treated like an empty one.
        QTest::newRow("404 with detail and error")
            << 404 << QByteArray(R"({"error":"not_found","detail":"Nothing here."})") << http << 404 << "Nothing here.";
        QTest::newRow("404 with error only")
            << 404 << QByteArray(R"({"error":"not_found"})") << http << 404 << "not_found";
        QTest::newRow("404 HTML page") << 404 << QByteArray("<html><h1>Not Found</h1></html>") << http << 404
                                       << "Request failed (HTTP 404).";
        QTest::newRow("bare 503") << 503 << QByteArray() << http << 503 << "Request failed (HTTP 503).";
        // A detail that is present but empty still wins over error, so the text is empty and does
        // not become "x".
        QTest::newRow("422 with empty detail")
            << 422 << QByteArray(R"({"error":"x","detail":""})") << http << 422 << "";
        // For 401 the text is fixed and the service's own detail is not shown.
        QTest::newRow("401 with a JSON body") << 401 << QByteArray(R"({"detail":"Session expired on server."})")
                                              << unauthorized << 0 << "Session expired. Sign in again.";
        // 204 is a success status, so the empty body reaches the decoder and fails there. The text
        // column is not used by the decoding rows.
        QTest::newRow("204 empty body") << 204 << QByteArray() << parse << 0 << "";
        QTest::newRow("200 not JSON") << 200 << QByteArray("hello") << parse << 0 << "";
        QTest::newRow("200 missing regions") << 200 << QByteArray(R"({"ok":true})") << parse << 0 << "";
    }

    void replyOutcomes()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        QFETCH(int, errorStatus);
        QFETCH(QString, text);

        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), status, body);
        const auto result = settle(client->fetchRegions());
        QVERIFY(result.failure);
        QCOMPARE(result.failure->kind, std::optional(TarnApiError::Kind(kind)));
        QCOMPARE(result.failure->status, errorStatus);
        if (kind == int(TarnApiError::Kind::DecodingFailed)) {
            // The prefix is 22 characters long, its final blank included, so a size above 22
            // demands that some explanation follows it. The explanation itself is left open.
            QVERIFY2(result.failure->text.startsWith(QStringLiteral("Response parse error: "))
                         && result.failure->text.size() > 22,
                     qPrintable(result.failure->text));
        } else {
            QCOMPARE(result.failure->text, text);
        }
    }

    void originAndUrl_data()
    {
        // networkError tells the two sorts of failure apart: an address that cannot be used gives
        // a service error with a kind, while a refused connection gives a NetworkError, which
        // settle() reports without one.
        QTest::addColumn<QString>("base");
        QTest::addColumn<OptionalText>("failure");
        QTest::addColumn<bool>("networkError");

        QTest::newRow("blank in the host")
            << "http://exa mple.example" << OptionalText(QStringLiteral("Invalid endpoint URL.")) << false;
        QTest::newRow("not a URL") << "no origin here" << OptionalText(QStringLiteral("Invalid endpoint URL."))
                                   << false;
        // Relies on nothing listening on port 9 of this computer.
        QTest::newRow("nothing listens") << "http://127.0.0.1:9" << OptionalText(QStringLiteral("Connection refused"))
                                         << true;
    }

    void originAndUrl()
    {
        QFETCH(QString, base);
        QFETCH(OptionalText, failure);
        QFETCH(bool, networkError);
        // A client of its own with the address under test; the one from init() stays as it was.
        TarnApiClient other(optionsFor(base));
        const auto result = settle(other.fetchRegions());
        QVERIFY(result.failure);
        QCOMPARE(result.failure->text, *failure);
        QCOMPARE(!result.failure->kind.has_value(), networkError);
    }

    // The session cookie is a header of the request; a redirect may only take
    // it along to the same origin.
    void redirects_data()
    {
        QTest::addColumn<bool>("sameOrigin");
        QTest::newRow("same origin is followed") << true;
        QTest::newRow("another origin is refused") << false;
    }

    void redirects()
    {
        QFETCH(bool, sameOrigin);
        // The port is part of an origin, so a second simulator on the same computer already counts
        // as another origin.
        SimulatorProcess elsewhere;
        QVERIFY(elsewhere.isRunning());
        storeSession(QStringLiteral("secret-session"));
        const QString target = (sameOrigin ? sim->baseUrl() : elsewhere.baseUrl()) + QStringLiteral("/moved/overview");
        // A 307 keeps the method, so the follow-up is again a GET. The Location is absolute in
        // both rows and differs just in the server it names.
        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/overview"), 307, QByteArray(),
                        { { "Location", target.toUtf8() } });
        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/moved/overview"), 503, QByteArray());
        // The other simulator gets the same answer queued, so a redirect that was followed by
        // mistake would end in HTTP 503 and leave an entry in its log.
        elsewhere.queueReply(QStringLiteral("GET"), QStringLiteral("/moved/overview"), 503, QByteArray());

        const auto result = settle(client->fetchOverview());
        QVERIFY(result.failure);
        if (sameOrigin) {
            QCOMPARE(result.failure->text, QStringLiteral("Request failed (HTTP 503)."));
            // Sent once: a second copy would get the simulated answer, 401.
            QCOMPARE(sim->requestsTo(QStringLiteral("GET"), QStringLiteral("/api/vpn/overview")).size(), 1);
            // Following within the origin has to take the cookie along, as the second request
            // would otherwise arrive signed out.
            QCOMPARE(
                header(sim->requestsTo(QStringLiteral("GET"), QStringLiteral("/moved/overview")).first().toObject(),
                       "cookie"),
                QStringLiteral("__Host-tarn_session=secret-session"));
        } else {
            // No kind means a NetworkError: the redirect is stopped by the network layer and not
            // reported as a reply of the service. The empty log below shows that the cookie did
            // not leave.
            QCOMPARE(result.failure->kind, std::nullopt);
            QCOMPARE(elsewhere.requestLog().size(), 0);
        }
    }

    void environmentOrigin()
    {
        // The slash and the line break imitate a carelessly set variable. Both have to be removed,
        // since joining the slash with the request path would give //api/vpn/regions.
        qputenv("TARN_API_BASE", (sim->baseUrl() + QStringLiteral("/\n")).toUtf8());
        TarnApiClient fromEnvironment(clientOptionsFromEnvironment());
        // Unset as soon as the options have been read and before the first check, because a
        // failing QVERIFY returns at once and the variable would then stay set for the tests that
        // follow in this process.
        qunsetenv("TARN_API_BASE");
        QVERIFY(settle(fromEnvironment.fetchRegions()).value);
        QCOMPARE(requests().first().toObject().value(QLatin1String("path")).toString(),
                 QStringLiteral("/api/vpn/regions"));
    }

    void anonymousAccountCookies_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<OptionalText>("session");

        QTest::newRow("usual cookie") << Headers { { "Set-Cookie",
                                                     "__Host-tarn_session=s-1; Path=/; Secure; HttpOnly" } }
                                      << OptionalText(QStringLiteral("s-1"));
        // Header names do not depend on case, so the lower-case spelling has to work just as well.
        QTest::newRow("lower-case header")
            << Headers { { "set-cookie", "__Host-tarn_session=s-2; Secure" } } << OptionalText(QStringLiteral("s-2"));
        // Two headers for the same cookie: the first empties it and the second sets s-3. Stopping
        // at the first match would lose the session.
        QTest::newRow("cleared, then set") << Headers { { "Set-Cookie", "__Host-tarn_session=; Max-Age=0" },
                                                        { "Set-Cookie", "__Host-tarn_session=s-3; Path=/" } }
                                           << OptionalText(QStringLiteral("s-3"));
        QTest::newRow("other cookie first")
            << Headers { { "Set-Cookie", "theme=dark; Path=/" }, { "Set-Cookie", "__Host-tarn_session=s-4" } }
            << OptionalText(QStringLiteral("s-4"));
        // An empty cookie value counts as no session, so no entry is written, not even an empty
        // one.
        QTest::newRow("only cleared") << Headers { { "Set-Cookie", "__Host-tarn_session=; Max-Age=0" } }
                                      << OptionalText();
        QTest::newRow("other cookies only") << Headers { { "Set-Cookie", "theme=dark" } } << OptionalText();
        QTest::newRow("no cookie") << Headers {} << OptionalText();
    }

    void anonymousAccountCookies()
    {
        QFETCH(Headers, headers);
        QFETCH(OptionalText, session);

        AnonymousAccountResponse response;
        response.ok = true;
        response.accountToken = QStringLiteral("1234-5678-9012-3456");
        response.tokenHint = QStringLiteral("…3456");
        response.userId = QStringLiteral("usr_1");
        response.orgId = QStringLiteral("org_1");
        sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/auth/anonymous"), 200, wire::encode(response),
                        headers);

        const auto result = settle(client->createAnonymousAccount());
        // Required in every row, including those without a usable cookie. The account exists at
        // the service by then and its number must reach the caller, so a missing session is no
        // failure here, unlike in loginSessionChoice().
        QVERIFY(result.value);
        QCOMPARE(result.value->account.accountToken, response.accountToken);
        // When no session came with the reply, the hint is stored all the same.
        QCOMPARE(stored(KeychainStore::Account::sessionCookie), session);
        QCOMPARE(stored(KeychainStore::Account::accountTokenHint), OptionalText(QStringLiteral("…3456")));
    }

    // Uses the simulator's own reply instead of a queued one. The overview at the end succeeds
    // only if the session that was stored is the one the simulator issued.
    void anonymousAccountAtTheSimulator()
    {
        const auto result = settle(client->createAnonymousAccount());
        QVERIFY(result.value);
        QVERIFY(QCoro::waitFor(client->hasStoredSession()));
        QCOMPARE(stored(KeychainStore::Account::accountTokenHint), OptionalText(result.value->account.tokenHint));
        QVERIFY(settle(client->fetchOverview()).value);
    }

    void loginSessionChoice_data()
    {
        // The raw JSON text of the value, quotation marks included. R"("")" is therefore an empty
        // JSON string, while an empty byte array leaves the key out.
        QTest::addColumn<QByteArray>("sessionTokenJson"); // empty: key left out
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<OptionalText>("session");

        const Headers cookie { { "Set-Cookie", "__Host-tarn_session=from-cookie; Path=/; Secure; HttpOnly" } };
        // The rows give the order of choice: a token that is not empty, then a cookie that is not
        // empty, then failure. A null, empty or missing token falls through to the cookie.
        QTest::newRow("token wins over cookie")
            << QByteArray(R"("from-token")") << cookie << OptionalText(QStringLiteral("from-token"));
        QTest::newRow("token, no cookie")
            << QByteArray(R"("from-token")") << Headers {} << OptionalText(QStringLiteral("from-token"));
        QTest::newRow("null token, cookie")
            << QByteArray("null") << cookie << OptionalText(QStringLiteral("from-cookie"));
        QTest::newRow("empty token, cookie")
            << QByteArray(R"("")") << cookie << OptionalText(QStringLiteral("from-cookie"));
        QTest::newRow("no token, cookie") << QByteArray() << cookie << OptionalText(QStringLiteral("from-cookie"));
        QTest::newRow("neither") << QByteArray() << Headers {} << OptionalText();
        QTest::newRow("empty token, cleared cookie")
            << QByteArray(R"("")") << Headers { { "Set-Cookie", "__Host-tarn_session=; Max-Age=0" } } << OptionalText();
    }

    void loginSessionChoice()
    {
        QFETCH(QByteArray, sessionTokenJson);
        QFETCH(Headers, headers);
        QFETCH(OptionalText, session);

        // Put together as text, so that a null, an empty and a missing token stay different. With
        // the first row it ends in ,"session_token":"from-token"} after the hint.
        QByteArray body = R"({"ok":true,"org_id":"org_1","user_id":"usr_1","token_hint":"…3456")";
        if (!sessionTokenJson.isEmpty())
            body += R"(,"session_token":)" + sessionTokenJson;
        body += '}';
        sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/auth/token-login"), 200, body, headers);

        const auto result = settle(client->loginWithToken(QStringLiteral("1234 5678 9012 3456")));
        QCOMPARE(stored(KeychainStore::Account::sessionCookie), session);
        if (session) {
            QVERIFY(result.value);
            QCOMPARE(stored(KeychainStore::Account::accountTokenHint), OptionalText(QStringLiteral("…3456")));
        } else {
            // A login with status 200 but no session is of no use, so it is reported like an
            // expired session. The hint that came with the reply must not be stored either.
            QVERIFY(result.failure);
            QCOMPARE(result.failure->text, QStringLiteral("Session expired. Sign in again."));
            QCOMPARE(stored(KeychainStore::Account::accountTokenHint), OptionalText());
        }
    }

    void loginFailuresStoreNothing_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("textStart");
        QTest::newRow("unknown account") << 404 << QByteArray(R"({"error":"account_not_found","detail":"No account."})")
                                         << "No account.";
        // This body differs from the ones in loginSessionChoice() by the missing token_hint, which
        // is why decoding fails although it carries a session token.
        QTest::newRow("reply does not decode")
            << 200 << QByteArray(R"({"ok":true,"org_id":"o","user_id":"u","session_token":"s"})")
            << "Response parse error: ";
    }

    void loginFailuresStoreNothing()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, textStart);
        // The cookie comes with the failing replies too, so a client that stored it before judging
        // the status and the body would be caught by the checks below.
        sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/auth/token-login"), status, body,
                        { { "Set-Cookie", "__Host-tarn_session=would-be; Path=/" } });
        const auto result = settle(client->loginWithToken(QStringLiteral("1234567890123456")));
        QVERIFY(result.failure);
        QVERIFY2(result.failure->text.startsWith(textStart), qPrintable(result.failure->text));
        QCOMPARE(stored(KeychainStore::Account::sessionCookie), OptionalText());
        QCOMPARE(stored(KeychainStore::Account::accountTokenHint), OptionalText());
    }

    void overviewTokenHint_data()
    {
        // As in loginSessionChoice_data(), this is raw JSON, and only a hint with content may
        // replace the stored one. An empty, null or missing hint leaves "old" in place.
        QTest::addColumn<QByteArray>("hintJson"); // empty: key left out
        QTest::addColumn<QString>("storedHint");
        QTest::newRow("hint present") << QByteArray(R"("…9999")") << "…9999";
        QTest::newRow("hint empty") << QByteArray(R"("")") << "old";
        QTest::newRow("hint null") << QByteArray("null") << "old";
        QTest::newRow("hint missing") << QByteArray() << "old";
    }

    void overviewTokenHint()
    {
        QFETCH(QByteArray, hintJson);
        QFETCH(QString, storedHint);
        storeSession(QStringLiteral("s"));
        // A recognisable earlier value, so that "left alone" differs from both "overwritten" and
        // "removed".
        store(KeychainStore::Account::accountTokenHint, QStringLiteral("old"));
        QByteArray body
            = R"({"ok":true,"org_id":"o","balance_micro_usdc":0,"balance_usd":0,"max_devices":5,"devices":[],"regions":[])";
        if (!hintJson.isEmpty())
            body += R"(,"token_hint":)" + hintJson;
        body += '}';
        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/overview"), 200, body);
        QVERIFY(settle(client->fetchOverview()).value);
        QCOMPARE(stored(KeychainStore::Account::accountTokenHint), OptionalText(storedHint));
    }

    void regionsInServiceOrder()
    {
        VpnRegionsResponse response;
        response.ok = true;
        // These ids are in reverse alphabetical order, so a client that sorted them would return
        // de, sg, us-west and fail the comparison of the lists.
        for (const char *id : { "us-west", "sg", "de" }) {
            VpnRegion region = sampleRegion();
            region.id = QString::fromLatin1(id);
            response.regions.append(region);
        }
        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 200, wire::encode(response));
        const auto result = settle(client->fetchRegions());
        QVERIFY(result.value);
        QCOMPARE(*result.value, response.regions);
    }

    void depositFallback_data()
    {
        QTest::addColumn<int>("firstStatus");
        QTest::addColumn<QByteArray>("firstBody");
        QTest::addColumn<bool>("secondSent");
        // Holds the address for rows that succeed and the start of the failure text for the
        // others; depositFallback() chooses by what the client returned.
        QTest::addColumn<QString>("outcome"); // an address, or the failure text (prefix)

        // Only 404 and 405 lead to the second form, as they suggest that the first route is not
        // offered. Any other answer tried here, whether good, failing or undecodable, is final.
        QTest::newRow("405 falls back") << 405 << QByteArray() << true << "0x2222222222222222222222222222222222222222";
        QTest::newRow("404 falls back") << 404 << QByteArray(R"({"detail":"No such route."})") << true
                                        << "0x2222222222222222222222222222222222222222";
        QTest::newRow("first form answers") << 200 << usdcReply("0x1111111111111111111111111111111111111111") << false
                                            << "0x1111111111111111111111111111111111111111";
        QTest::newRow("401 stops") << 401 << QByteArray() << false << "Session expired. Sign in again.";
        QTest::newRow("500 stops") << 500 << QByteArray(R"({"detail":"Down for maintenance."})") << false
                                   << "Down for maintenance.";
        QTest::newRow("first reply does not decode")
            << 200 << QByteArray(R"({"address":5})") << false << "Response parse error: ";
    }

    void depositFallback()
    {
        QFETCH(int, firstStatus);
        QFETCH(QByteArray, firstBody);
        QFETCH(bool, secondSent);
        QFETCH(QString, outcome);

        storeSession(QStringLiteral("s"));
        sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/billing/usdc-address"), firstStatus, firstBody);
        // Queued in every row, even where it must not be used. Its address differs from that of
        // the first form, so the result shows which reply was taken.
        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/billing/usdc/address"), 200,
                        usdcReply("0x2222222222222222222222222222222222222222"));

        const auto result = settle(client->fetchUsdcDepositAddress());
        if (result.value)
            QCOMPARE(result.value->address, outcome);
        else
            QVERIFY2(result.failure->text.startsWith(outcome), qPrintable(result.failure->text));
        QCOMPARE(sim->requestsTo(QStringLiteral("GET"), QStringLiteral("/api/billing/usdc/address")).size(),
                 secondSent ? 1 : 0);
        // The total also rules out a repeated first request, which the count above would not show.
        QCOMPARE(requests().size(), secondSent ? 2 : 1);
    }

    void depositSecondFormFailure()
    {
        storeSession(QStringLiteral("s"));
        // The empty body would by itself give "Request failed (HTTP 404).", so the text no_address
        // below shows that the second answer is the one reported.
        sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/billing/usdc-address"), 404, QByteArray());
        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/billing/usdc/address"), 404,
                        QByteArray(R"({"error":"no_address"})"));
        const auto result = settle(client->fetchUsdcDepositAddress());
        QVERIFY(result.failure);
        QCOMPARE(result.failure->text, QStringLiteral("no_address"));
        QCOMPARE(result.failure->status, 404);
    }

    // The whole registration against the simulator: key pair, keychain, file.
    void registerDevice()
    {
        const QString number = signIn();

        const auto result = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt));
        // The message is taken only when there is a failure, since reading an empty optional is
        // not allowed.
        QVERIFY2(result.value, result.failure ? qPrintable(result.failure->text) : "");
        const DeviceRegistrationResponse &response = result.value->response;
        const QString path = configPath();
        QCOMPARE(response.region.id, QStringLiteral("sg"));

        // The key as it left the client. It is compared below with the reply, with the simulator's
        // device list and with the public key derived from the private key in the file, so all of
        // them have to belong to one pair.
        const QString sentPublicKey
            = bodyOf(sim->requestsTo(QStringLiteral("POST"), QStringLiteral("/api/vpn/devices")).first().toObject())
                  .value(QLatin1String("public_key"))
                  .toString();
        const OptionalText privateKey = stored(KeychainStore::Account::wgPrivateKey);
        QVERIFY(privateKey);
        QCOMPARE(stored(KeychainStore::Account::wgDeviceId), OptionalText(response.device.id));
        QCOMPARE(stored(KeychainStore::Account::wgRegionId), OptionalText(QStringLiteral("sg")));
        QCOMPARE(response.device.publicKey, sentPublicKey);
        QCOMPARE(sim->devices(number).first().toObject().value(QLatin1String("public_key")).toString(), sentPublicKey);

        // Builds the expected file from the stored private key and the returned device and region,
        // which ties the file to the keychain and to the reply at once.
        QCOMPARE(readFile(path), WireGuardConfig::text(*privateKey, response.device, response.region));
        // The tunnel starts from the registration's bytes: exactly the file's.
        QCOMPARE(result.value->wgQuickConfiguration, readFile(path));
        // The file contains the private key, so both it and its directory are open to the owner
        // alone.
        QCOMPARE(modeOf(path), 0600);
        QCOMPARE(modeOf(QFileInfo(path).path()), 0700);

        // Placed after the other checks, so that a computer without the tool still runs those and
        // leaves out just the last one.
        if (!QFileInfo(QStringLiteral("/usr/bin/wg")).isExecutable())
            QSKIP("wireguard-tools' /usr/bin/wg is not installed; the key pair check needs it");
        // The key is on the third line. "PrivateKey = " has 13 characters, so mid(13) is the bare
        // key.
        const QString fileLine = QString::fromLatin1(readFile(path)).split(u'\n').at(2);
        QVERIFY(fileLine.startsWith(QStringLiteral("PrivateKey = ")));
        QCOMPARE(wgPubkey(fileLine.mid(13)), sentPublicKey);
    }

    // Two registrations at once interleave at their network waits; each has
    // its own key pair and whichever finishes last is what stays, whole.
    void concurrentRegistrations()
    {
        const QString number = signIn();
        // A QCoro task starts running when it is created, so both registrations are under way
        // before the first co_await. Awaiting them in the creating statements would run them one
        // after the other. The lambda has to outlive its coroutine, which reads the captured this;
        // settle() finishes while it is in scope.
        const auto both = [this]() -> QCoro::Task<> {
            auto first = client->registerDevice(QStringLiteral("sg"), std::nullopt);
            auto second = client->registerDevice(QStringLiteral("sg"), std::nullopt);
            co_await std::move(first);
            co_await std::move(second);
        };
        QVERIFY(!settle(both()).failure);
        QCOMPARE(sim->devices(number).size(), 2);

        const OptionalText key = stored(KeychainStore::Account::wgPrivateKey);
        const OptionalText deviceId = stored(KeychainStore::Account::wgDeviceId);
        QVERIFY(key && deviceId);
        const QStringList lines = QString::fromLatin1(readFile(configPath())).split(u'\n');
        // First the file against the keychain: both must hold the private key of the same
        // registration.
        QCOMPARE(lines.at(2), QStringLiteral("PrivateKey = ") + *key);
        // Then the keychain against the service: the public key belonging to the stored private
        // key has to be the one registered for the stored device id. A key from one registration
        // beside an id from the other would fail here.
        const QByteArray publicKey = WireGuardKeys::publicKeyFor(QByteArray::fromBase64(key->toLatin1())).toBase64();
        bool matched = false;
        for (const QJsonValue &device : sim->devices(number)) {
            const QJsonObject object = device.toObject();
            if (object.value(QLatin1String("id")).toString() == *deviceId) {
                QCOMPARE(object.value(QLatin1String("public_key")).toString(), QString::fromLatin1(publicKey));
                // The address line has to be that of the same device, so the file is not a mixture
                // either.
                QCOMPARE(lines.at(3),
                         QStringLiteral("Address = %1, %2")
                             .arg(object.value(QLatin1String("ipv4_cidr")).toString(),
                                  object.value(QLatin1String("ipv6_cidr")).toString()));
                matched = true;
            }
        }
        // Without this the test would pass when no device has the stored id, because the
        // comparisons inside the loop would not run.
        QVERIFY(matched);
    }

    void registerAgainReplacesEverything()
    {
        signIn();
        const auto first = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt));
        QVERIFY(first.value);
        // Kept as a copy, since the second registration writes to the same path.
        const QByteArray firstFile = readFile(configPath());
        const auto second = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt));
        QVERIFY(second.value);
        QVERIFY(second.value->response.device.id != first.value->response.device.id);
        QCOMPARE(stored(KeychainStore::Account::wgDeviceId), OptionalText(second.value->response.device.id));
        QVERIFY(readFile(configPath()) != firstFile);
        QVERIFY(readFile(configPath()).startsWith("# TARN WireGuard configuration\n"));
        // The result owns its bytes: the first one still holds the first configuration after the
        // file has been replaced.
        QCOMPARE(first.value->wgQuickConfiguration, firstFile);
        QCOMPARE(second.value->wgQuickConfiguration, readFile(configPath()));
    }

    // Replies that must leave the keychain and the file exactly as they were.
    void registrationRefused_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("textStart");

        // Applies one change to the sample registration and encodes it, so a row states nothing
        // but what is wrong with its reply.
        const auto with = [](const std::function<void(DeviceRegistrationResponse &)> &change) {
            DeviceRegistrationResponse response = sampleRegistration();
            change(response);
            return wire::encode(response);
        };
        const QString unsafe = QStringLiteral("The service sent an invalid ");
        // Edits the encoded text to send the port as a string. The search text depends on JSON
        // without blanks after the colon; if the encoding changed, nothing would be replaced and
        // the row would send an unaltered reply.
        QTest::newRow("region key of the wrong type")
            << QByteArray(wire::encode(sampleRegistration()))
                   .replace("\"endpoint_port\":51820", "\"endpoint_port\":\"51820\"")
            << 201 << "Response parse error: ";
        QTest::newRow("device missing") << QByteArray(R"({"ok":true,"region":{}})") << 201 << "Response parse error: ";
        QTest::newRow("service error") << QByteArray(R"({"detail":"Device limit reached (5). Revoke a device first."})")
                                       << 409 << "Device limit reached (5). Revoke a device first.";
        // A line break in a value would start a new line in the configuration, and wg-quick runs
        // the command of a PostUp line. The # at the end would turn whatever is written after the
        // host into a comment. The next three rows try the same through other fields.
        QTest::newRow("PostUp through the endpoint host") << with([](auto &r) {
            r.region.endpointHost = QStringLiteral("sg.example:1\nPostUp = touch /tmp/owned\n#");
        }) << 201 << unsafe + QStringLiteral("endpoint host for the WireGuard configuration.");
        QTest::newRow("second section through DNS")
            << with([](auto &r) { r.region.dnsServers = QStringLiteral("1.1.1.1\n[Interface]\nPreUp = id"); }) << 201
            << unsafe + QStringLiteral("DNS setting for the WireGuard configuration.");
        QTest::newRow("line break in the address")
            << with([](auto &r) { r.device.ipv4Cidr = QStringLiteral("10.0.0.9/32\nTable = off"); }) << 201
            << unsafe + QStringLiteral("device address for the WireGuard configuration.");
        QTest::newRow("server key with extra lines")
            << with([](auto &r) { r.region.publicKey += QStringLiteral("\nPostDown = id"); }) << 201
            << unsafe + QStringLiteral("server public key for the WireGuard configuration.");
        // The value fits the integer field and decodes, but ports end at 65535, so the refusal has
        // to come from the range check.
        QTest::newRow("port out of range") << with([](auto &r) { r.region.endpointPort = 70000; }) << 201
                                           << unsafe + QStringLiteral("endpoint port for the WireGuard configuration.");

        // Addresses that would route more than the device itself, or nothing sensible.
        const QString address = unsafe + QStringLiteral("device address for the WireGuard configuration.");
        const auto ipv4 = [&](const char *cidr) {
            return with([cidr](auto &r) { r.device.ipv4Cidr = QString::fromLatin1(cidr); });
        };
        const auto ipv6 = [&](const char *cidr) {
            return with([cidr](auto &r) { r.device.ipv6Cidr = QString::fromLatin1(cidr); });
        };
        QTest::newRow("IPv4 prefix wider than one host") << ipv4("192.168.1.50/25") << 201 << address;
        QTest::newRow("IPv4 /0") << ipv4("10.64.0.9/0") << 201 << address;
        QTest::newRow("IPv4 without prefix") << ipv4("10.64.0.9") << 201 << address;
        QTest::newRow("IPv4 loopback") << ipv4("127.0.0.2/32") << 201 << address;
        QTest::newRow("IPv4 link-local") << ipv4("169.254.1.1/32") << 201 << address;
        QTest::newRow("IPv4 multicast") << ipv4("224.0.0.251/32") << 201 << address;
        QTest::newRow("IPv4 unspecified") << ipv4("0.0.0.0/32") << 201 << address;
        QTest::newRow("IPv4 broadcast") << ipv4("255.255.255.255/32") << 201 << address;
        // A fine single-host address in the wrong field; it shows that the address family is
        // checked along with the prefix.
        QTest::newRow("IPv4 in the IPv6 field") << ipv6("10.64.0.9/32") << 201 << address;
        QTest::newRow("IPv6 prefix wider than one host") << ipv6("fd00:64::9/64") << 201 << address;
        QTest::newRow("IPv6 loopback") << ipv6("::1/128") << 201 << address;
        QTest::newRow("IPv6 link-local") << ipv6("fe80::9/128") << 201 << address;
        QTest::newRow("IPv6 multicast") << ipv6("ff02::1/128") << 201 << address;
        QTest::newRow("IPv6 unspecified") << ipv6("::/128") << 201 << address;

        // wg-quick turns a name in the DNS line into a search domain.
        const QString dns = unsafe + QStringLiteral("DNS setting for the WireGuard configuration.");
        const auto dnsOf = [&](const char *text) {
            return with([text](auto &r) { r.region.dnsServers = QString::fromLatin1(text); });
        };
        QTest::newRow("DNS host name") << dnsOf("dns.tarn.example") << 201 << dns;
        // One proper address does not make up for a name beside it, so every entry of the list has
        // to be checked.
        QTest::newRow("DNS address and a name") << dnsOf("10.64.0.1, corp.example") << 201 << dns;
        // Each of these is a proper address, so here it is their number that is refused.
        QTest::newRow("DNS five servers") << dnsOf("1.1.1.1,1.0.0.1,8.8.8.8,8.8.4.4,9.9.9.9") << 201 << dns;
    }

    void registrationRefused()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        QFETCH(QString, textStart);

        storeSession(QStringLiteral("s"));
        // Recognisable old values. The client makes a new key pair for the request, and this shows
        // that the new key does not replace the old one before the reply has been accepted.
        store(KeychainStore::Account::wgPrivateKey, QStringLiteral("old-key"));
        store(KeychainStore::Account::wgDeviceId, QStringLiteral("old-device"));
        store(KeychainStore::Account::wgRegionId, QStringLiteral("old-region"));
        // The home directory is new and has no .config yet; opening the file would fail without
        // this.
        QVERIFY(QDir().mkpath(QFileInfo(configPath()).path()));
        QFile old(configPath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old file\n");
        // Closing writes out the buffered text before the client runs; otherwise the file could
        // still be empty on disk.
        old.close();
        // Taken after the old values are in place. It covers the session and its origin as well,
        // so a refusal must not sign the user out.
        const auto before = keychainSnapshot();

        sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/vpn/devices"), status, reply);
        const auto result = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt));
        QVERIFY(result.failure);
        QVERIFY2(result.failure->text.startsWith(textStart), qPrintable(result.failure->text));
        QCOMPARE(keychainSnapshot(), before);
        QCOMPARE(readFile(configPath()), QByteArray("old file\n"));
    }

    // The device exists at the service and the keychain knows it, but the
    // file cannot be written.
    void configDirectoryIsAPlainFile()
    {
        signIn();
        // A plain file where a directory is needed makes creating .config/tarn impossible,
        // whatever rights the user has.
        QFile plain(home->path() + QStringLiteral("/.config"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        const auto result = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt));
        QVERIFY(result.failure);
        QCOMPARE(result.failure->kind, std::optional(TarnApiError::Kind::ConfigWriteFailed));
        QCOMPARE(result.failure->text, QStringLiteral("Unable to create ~/.config/tarn directory."));
        // These entries are there because the keychain is written before the file. The device is
        // registered at that point, and its id is needed to delete it later.
        QVERIFY(stored(KeychainStore::Account::wgPrivateKey));
        QVERIFY(stored(KeychainStore::Account::wgDeviceId));
        QCOMPARE(stored(KeychainStore::Account::wgRegionId), OptionalText(QStringLiteral("sg")));
        // The client may not make room for its directory by removing what it finds there.
        QVERIFY(QFileInfo(plain.fileName()).isFile());
    }

    void deleteDeviceKeychain_data()
    {
        QTest::addColumn<bool>("deleteTheStoredOne");
        QTest::newRow("the stored device") << true;
        QTest::newRow("another device") << false;
    }

    void deleteDeviceKeychain()
    {
        QFETCH(bool, deleteTheStoredOne);
        signIn();
        // Both registrations store their id under the same account, so after the second one the
        // first device still exists at the service but is no longer the stored one.
        const auto other = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt));
        const auto current = settle(client->registerDevice(QStringLiteral("sg"), std::nullopt));
        QVERIFY(other.value && current.value);
        const QByteArray file = readFile(configPath());
        const OptionalText key = stored(KeychainStore::Account::wgPrivateKey);

        const QString target = (deleteTheStoredOne ? current : other).value->response.device.id;
        const auto result = settle(client->deleteDevice(target));
        QVERIFY(result.value);
        QCOMPARE(result.value->id, target);
        // Only the stored id may disappear, and only when it is that of the deleted device. The
        // private key, the region, the session and the file stay as they were in both rows.
        QCOMPARE(stored(KeychainStore::Account::wgDeviceId),
                 deleteTheStoredOne ? OptionalText() : OptionalText(current.value->response.device.id));
        QCOMPARE(stored(KeychainStore::Account::wgPrivateKey), key);
        QCOMPARE(stored(KeychainStore::Account::wgRegionId), OptionalText(QStringLiteral("sg")));
        QVERIFY(stored(KeychainStore::Account::sessionCookie));
        QCOMPARE(readFile(configPath()), file);
    }

    void deviceIdOnTheWire_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("path");
        QTest::newRow("blank") << "my device"
                               << "/api/vpn/devices/my%20device";
        // With a bare slash the path would be resolved to /api/vpn/overview. Encoded as %2F, the
        // id remains a single path segment and the dots have no effect.
        QTest::newRow("slash") << "../overview"
                               << "/api/vpn/devices/..%2Foverview";
        // A bare ? would begin the query and a bare # the fragment, and the service would see the
        // id as x. The equals sign may stand in a path and is left as it is.
        QTest::newRow("query") << "x?y=1#z"
                               << "/api/vpn/devices/x%3Fy=1%23z";
        // Encoded by its UTF-8 bytes: ä is C3 A4 and becomes %C3%A4.
        QTest::newRow("non-ASCII") << "gerät"
                                   << "/api/vpn/devices/ger%C3%A4t";
    }

    void deviceIdOnTheWire()
    {
        QFETCH(QString, id);
        QFETCH(QString, path);
        storeSession(QStringLiteral("s"));
        // Stored unencoded, so that after the deletion the client has to compare the plain id and
        // not its encoded form.
        store(KeychainStore::Account::wgDeviceId, id);
        DeviceDeleteResponse response;
        response.ok = true;
        response.id = id;
        response.revokedAt = 1;
        // Queued for the encoded path, so a request with another encoding would not get this
        // reply.
        sim->queueReply(QStringLiteral("DELETE"), path, 200, wire::encode(response));

        const auto result = settle(client->deleteDevice(id));
        QVERIFY2(result.value, result.failure ? qPrintable(result.failure->text) : "");
        QCOMPARE(requests().size(), 1);
        QCOMPARE(requests().first().toObject().value(QLatin1String("path")).toString(), path);
        QCOMPARE(stored(KeychainStore::Account::wgDeviceId), OptionalText());
    }

    void deviceIdThatNamesNoDevice_data()
    {
        // An empty id would address the device list itself, and "." and ".." are path steps that
        // percent-encoding leaves unchanged. Such ids are refused before a request is made.
        QTest::addColumn<QString>("id");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
    }

    void deviceIdThatNamesNoDevice()
    {
        QFETCH(QString, id);
        storeSession(QStringLiteral("s"));
        store(KeychainStore::Account::wgDeviceId, id);
        const auto result = settle(client->deleteDevice(id));
        QVERIFY(result.failure);
        QCOMPARE(result.failure->text, QStringLiteral("Invalid endpoint URL."));
        QCOMPARE(requests().size(), 0);
        // Nothing was deleted, so the entry stays although it equals the id that was passed.
        QCOMPARE(stored(KeychainStore::Account::wgDeviceId), OptionalText(id));
    }

    void deleteReplyWithoutRevokedAt()
    {
        storeSession(QStringLiteral("s"));
        store(KeychainStore::Account::wgDeviceId, QStringLiteral("dev_1"));
        sim->queueReply(QStringLiteral("DELETE"), QStringLiteral("/api/vpn/devices/dev_1"), 200,
                        QByteArray(R"({"ok":true,"id":"dev_1"})"));
        const auto result = settle(client->deleteDevice(QStringLiteral("dev_1")));
        QVERIFY(result.failure);
        QVERIFY(result.failure->text.startsWith(QStringLiteral("Response parse error: ")));
        // Status 200 and "ok" are not enough: the reply did not decode, so the deletion counts as
        // unconfirmed and the stored id is kept.
        QCOMPARE(stored(KeychainStore::Account::wgDeviceId), OptionalText(QStringLiteral("dev_1")));
    }

    // Every failing status with a body is the service's answer, whatever
    // network error code Qt gives it (400 and 407 get protocol and proxy ones).
    void failingStatusesCarryTheServiceText_data()
    {
        QTest::addColumn<int>("status");
        // 401 is left out on purpose, since it is reported as Unauthorized with a text of its own;
        // replyOutcomes_data() covers it.
        const QList<int> statuses
            = { 400, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415, 416, 417, 418, 421, 422,
                423, 424, 425, 426, 428, 429, 431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511 };
        for (int status : statuses)
            QTest::addRow("%d", status) << status;
    }

    void failingStatusesCarryTheServiceText()
    {
        QFETCH(int, status);
        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), status,
                        QByteArray(R"({"error": "Unknown region."})"));
        const auto result = settle(client->fetchRegions());
        QVERIFY(result.failure);
        QCOMPARE(result.failure->text, QStringLiteral("Unknown region."));
        QCOMPARE(result.failure->kind, std::optional(TarnApiError::Kind::HttpError));
        QCOMPARE(result.failure->status, status);
    }

    // The session goes only where it is safe from being read on the way.
    void transportPolicy_data()
    {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<OptionalText>("allowed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("https") << "https://api.tarn.example" << OptionalText() << false;
        QTest::newRow("http to 127.0.0.1") << "http://127.0.0.1:8080" << OptionalText() << false;
        QTest::newRow("http to 127.1.2.3") << "http://127.1.2.3" << OptionalText() << false;
        QTest::newRow("http to ::1") << "http://[::1]:8080" << OptionalText() << false;
        QTest::newRow("http to localhost") << "http://localhost:8080" << OptionalText() << false;
        QTest::newRow("http to a LAN address") << "http://10.99.0.1:8080" << OptionalText() << true;
        // The allowance is written with a final slash and the origin without one, so they have to
        // be brought to the same form before they are compared.
        QTest::newRow("http to that address, allowed")
            << "http://10.99.0.1:8080" << OptionalText(QStringLiteral("http://10.99.0.1:8080/")) << false;
        // The allowance holds for the one origin it names; a neighbouring address gains nothing
        // from it.
        QTest::newRow("allowance for another address")
            << "http://10.99.0.2:8080" << OptionalText(QStringLiteral("http://10.99.0.1:8080")) << true;
        QTest::newRow("http to a public name") << "http://api.tarn.example" << OptionalText() << true;
        // The host has to be compared as a whole, because a check of its beginning would take this
        // name for localhost.
        QTest::newRow("http to a name that only starts like localhost")
            << "http://localhost.attacker.example" << OptionalText() << true;
        QTest::newRow("a local file") << "file:///tmp/api" << OptionalText() << true;
        // Loopback alone is not enough: the scheme is refused even for an address that would be
        // fine with http.
        QTest::newRow("ftp") << "ftp://127.0.0.1" << OptionalText() << true;
    }

    void transportPolicy()
    {
        QFETCH(QString, origin);
        QFETCH(OptionalText, allowed);
        QFETCH(bool, refused);
        TarnApiClient::Options options = optionsFor(origin);
        options.allowedPlainHttpOrigin = allowed;
        TarnApiClient other(options);
        QCOMPARE(other.originProblem().has_value(), refused);
        // Accepted origins end here. Nothing has to answer at these addresses, so no request is
        // tried.
        if (!refused)
            return;
        // Stored for the refused origin itself, so the session fits and cannot be the reason. The
        // kind is then Refused and not Unauthorized.
        storeSession(QStringLiteral("s"), origin);
        const auto result = settle(other.fetchOverview());
        QVERIFY(result.failure);
        QCOMPARE(result.failure->kind, std::optional(TarnApiError::Kind::Refused));
        QVERIFY2(result.failure->text.startsWith(QStringLiteral("The service address ") + origin
                                                 + QStringLiteral(" is refused")),
                 qPrintable(result.failure->text));
    }

    // The same simulator under another name is another origin: the session
    // made with the first is neither sent to nor cleared by the second.
    void sessionOfAnotherOrigin()
    {
        const QString number = signIn();
        const QString session = *stored(KeychainStore::Account::sessionCookie);
        TarnApiClient other(optionsFor(QStringLiteral("http://localhost:%1").arg(sim->port())));

        QCOMPARE(QCoro::waitFor(other.hasStoredSession()), false);
        const auto overview = settle(other.fetchOverview());
        QVERIFY(overview.failure);
        QCOMPARE(overview.failure->kind, std::optional(TarnApiError::Kind::Unauthorized));
        QCOMPARE(requests().size(), 0);
        // The region list needs no session. Its success shows that this client does reach the
        // simulator, so the empty log above was due to the session and not to the address.
        QVERIFY(settle(other.fetchRegions()).value);
        QVERIFY(!hasHeader(requests().first().toObject(), "cookie"));

        // Does nothing here, because the stored session belongs to the other origin; the session
        // and its origin must both survive.
        QCoro::waitFor(other.clearStoredSession());
        QCOMPARE(stored(KeychainStore::Account::sessionCookie), OptionalText(session));
        QCOMPARE(stored(KeychainStore::Account::sessionOrigin), OptionalText(sim->baseUrl()));
        QVERIFY(settle(client->fetchOverview()).value);
        QVERIFY(!number.isEmpty());
    }

    // The app may quit while a request waits for the keychain: the late answer
    // must touch nothing of the gone client, and the request ends as a failure
    // instead of hanging or reading freed memory.
    void clientGoneWhileTheKeychainAnswers_data()
    {
        QTest::addColumn<bool>("signedInRequest");
        QTest::newRow("signed-in request") << true;
        QTest::newRow("stored value") << false;
    }

    void clientGoneWhileTheKeychainAnswers()
    {
        QFETCH(bool, signedInRequest);
        signIn();
        // Kept in memory since sign-in; forgotten, they are asked of the keychain again.
        for (const char *account : allAccounts)
            KeychainStore::forget(QString::fromLatin1(account));
        // Empty until the request has ended, which tells "still waiting" apart from "ended without
        // a failure".
        std::optional<bool> failed;
        // Awaits capture() directly, since settle() would block until the request is over and
        // leave no moment at which to destroy the client. The auto parameter lets it take tasks
        // with different results.
        const auto watch = [&failed](auto task) -> QCoro::Task<> {
            const auto settled = co_await detail::capture(std::move(task));
            failed = settled.failure.has_value();
        };
        // The task starts at once and runs up to its wait for the keychain. It is kept in a
        // variable so that it is still there while the event loop runs below.
        const QCoro::Task<> pending
            = signedInRequest ? watch(client->fetchOverview()) : watch(client->storedTokenHint());
        client.reset();
        // Runs the event loop until the value is there or the time limit is reached, so a request
        // that hangs fails the test instead of blocking it.
        QTRY_VERIFY(failed.has_value());
        QVERIFY(*failed);
        QCOMPARE(requests().size(), 0);
    }

    // Replies are small; a large one is refused before it fills memory.
    void replySizeLimit_data()
    {
        // The number of 1024-byte blocks: 1024 of them make 1,048,576 bytes, exactly the limit,
        // and 1025 make 1,049,600, the first size above it that whole blocks allow.
        QTest::addColumn<int>("repeat");
        QTest::addColumn<bool>("sendsLength");
        QTest::addColumn<bool>("refused");
        QTest::newRow("1 MiB exactly, announced") << 1024 << true << false;
        QTest::newRow("over 1 MiB, announced") << 1025 << true << true;
        QTest::newRow("100 MiB, announced") << 100 * 1024 << true << true;
        // Without an announced length the client learns the size only while reading, so the limit
        // has to be applied to the bytes received as well.
        QTest::newRow("1 MiB exactly, ended by closing") << 1024 << false << false;
        QTest::newRow("100 MiB, ended by closing") << 100 * 1024 << false << true;
    }

    void replySizeLimit()
    {
        QFETCH(int, repeat);
        QFETCH(bool, sendsLength);
        QFETCH(bool, refused);
        // Blanks only: a body within the limit is read, and then fails to decode.
        sim->queueRawReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 200, QByteArray(1024, ' '),
                           repeat, sendsLength);
        const auto result = settle(client->fetchRegions());
        QVERIFY(result.failure);
        // Both outcomes are failures, so the text has to tell them apart. A parse error means that
        // the body was read in full and handed to the decoder.
        if (refused)
            QCOMPARE(result.failure->text, QStringLiteral("Response too large."));
        else
            QVERIFY2(result.failure->text.startsWith(QStringLiteral("Response parse error: ")),
                     qPrintable(result.failure->text));
    }

    // What is copied, paid to or drawn as a QR code must be exactly what it
    // claims to be; anything else never reaches the user.
    void copyableValues_data()
    {
        QTest::addColumn<bool>("deposit");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("account number") << false << "1234-5678-9012-3456" << true;
        QTest::newRow("account number with blanks") << false << "1234 5678 9012 3456" << false;
        QTest::newRow("account number of 15 digits") << false << "1234-5678-9012-345" << false;
        // Unicode counts these as digits, so a general digit test would let them through; only 0
        // to 9 may pass.
        QTest::newRow("account number in Arabic-Indic digits") << false << "١٢٣٤-٥٦٧٨-٩٠١٢-٣٤٥٦" << false;
        // U+202E is invisible and reverses the display of what follows, so the number shown would
        // differ from the one copied.
        QTest::newRow("account number with a bidi control") << false << "1234-5678-\u202E9012-3456" << false;
        // Upper and lower case may be mixed after 0x, and the address must come back in the same
        // spelling.
        QTest::newRow("EVM address") << true << "0xAbCdEf0123456789aBcDeF0123456789ABCDEF01" << true;
        // Not every deposit address is an EVM one: a plain run of letters and digits without 0x is
        // accepted too, while a value starting with 0x has to meet the stricter form.
        QTest::newRow("other chain's token") << true << "7EcDhSYGxXyscszYEp35KHN8vvw3svAuLKTzXwCFLtV" << true;
        QTest::newRow("EVM address one digit short") << true << "0x111111111111111111111111111111111111111" << false;
        QTest::newRow("EVM address with a non-hex letter")
            << true << "0xG111111111111111111111111111111111111111" << false;
        QTest::newRow("address with a blank") << true << "0x1111 111111111111111111111111111111111111" << false;
        QTest::newRow("URI") << true << "ethereum:0x1111111111111111111111111111111111111111" << false;
        QTest::newRow("escape sequence") << true << "abc\x1b]52;c;aGk=\x07" << false;
        QTest::newRow("empty") << true << "" << false;
    }

    void copyableValues()
    {
        QFETCH(bool, deposit);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        QString text;
        bool succeeded = false;
        if (deposit) {
            storeSession(QStringLiteral("s"));
            UsdcAddressResponse response;
            response.address = value;
            response.minDepositUsd = 5;
            sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/billing/usdc-address"), 200,
                            wire::encode(response));
            const auto result = settle(client->fetchUsdcDepositAddress());
            // Success also requires the value to be unchanged; a client that tidied it up would
            // fail the accepted rows.
            succeeded = result.value && result.value->address == value;
            text = result.failure ? result.failure->text : QString();
        } else {
            AnonymousAccountResponse response;
            response.ok = true;
            response.accountToken = value;
            response.tokenHint = QStringLiteral("…3456");
            response.userId = QStringLiteral("usr_1");
            response.orgId = QStringLiteral("org_1");
            // The cookie comes with the refused numbers too, so a session stored before the number
            // was checked would be found below.
            sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/auth/anonymous"), 200, wire::encode(response),
                            { { "Set-Cookie", "__Host-tarn_session=s-1; Path=/" } });
            const auto result = settle(client->createAnonymousAccount());
            succeeded = result.value && result.value->account.accountToken == value;
            text = result.failure ? result.failure->text : QString();
            // A refused number leaves nothing behind.
            QCOMPARE(stored(KeychainStore::Account::sessionCookie).has_value(), accepted);
        }
        QCOMPARE(succeeded, accepted);
        if (!accepted)
            QCOMPARE(text,
                     deposit ? QStringLiteral("The service sent a deposit address that is not valid.")
                             : QStringLiteral("The service sent an account number that is not 16 digits."));
    }

    void expiredSession()
    {
        const QString number = signIn();
        // Ends the session at the simulator only. The keychain still holds the cookie, so the
        // request is sent and the refusal comes from the service, unlike in
        // authenticatedWithoutSession().
        sim->expireSessions(number);
        const auto result = settle(client->fetchOverview());
        QVERIFY(result.failure);
        QCOMPARE(result.failure->kind, std::optional(TarnApiError::Kind::Unauthorized));
        // The client reports; clearing is the caller's decision.
        QVERIFY(stored(KeychainStore::Account::sessionCookie));
    }
};

// Creates a QCoreApplication, whose event loop the waits and the network need, without requiring a
// display. The .moc file has to be included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestApiClient)
#include "tst_api_client.moc"
