/*
 * Runs the simulator as a child process, sends it real HTTP requests over loopback and checks
 * statuses, bodies, cookies, the request log and the calls it makes to a `wg` program. init()
 * starts a fresh simulator for each test row, and tests that need other options replace m_sim with
 * their own. Requests go through send(), which blocks and returns an HttpResult; its body is then
 * decoded into a wire record, or read as plain JSON where the refusal text matters. No session is
 * remembered between calls, so a test carries the session token itself and hands it back through
 * sessionHeader(). Accounts, credit, passes, queued replies and the log are driven through
 * SimulatorProcess's control methods, while PlainSimulator runs the same binary without them.
 */
#include "BuildConfig.h"
#include "SimulatorProcess.h"
#include "WireRecords.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

// Browsers accept a cookie with the "__Host-" prefix only with Secure, with Path=/ and without
// Domain, so the cookie test below checks the first two along with the name.
const QByteArray sessionCookieName = QByteArrayLiteral("__Host-tarn_session");

// The status is 0 when no HTTP answer came at all, because the missing attribute converts to 0. A
// refused connection therefore fails the status comparison of a test instead of needing a check of
// its own.
struct HttpResult {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // A body that is not a JSON object gives an empty object here, and so an empty detail(); the
    // comparison with the expected text then fails without a crash.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QString detail() const { return json().value(QLatin1String("detail")).toString(); }

    // Each Set-Cookie line on its own (Qt joins repeated ones with line breaks).
    QByteArrayList setCookies() const
    {
        // Two cookies "a=1; Path=/" and "b=2" reach this loop as the single value "a=1;
        // Path=/\nb=2", and the split turns them back into two entries. Header names are compared
        // without regard to case, as HTTP requires.
        QByteArrayList cookies;
        for (const auto &[name, value] : headers) {
            if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
                cookies += value.split('\n');
        }
        return cookies;
    }

    // Gives the bare token: "__Host-tarn_session=abc; Path=/" is cut at the first ';' and then
    // loses the name and the '=', which leaves "abc". The '=' is part of the comparison, so a
    // cookie whose name merely begins the same way does not match. The result is empty if no
    // session cookie was set.
    QByteArray sessionFromCookie() const
    {
        for (const QByteArray &cookie : setCookies()) {
            const QByteArray pair = cookie.split(';').first();
            if (pair.startsWith(sessionCookieName + '='))
                return pair.mid(sessionCookieName.size() + 1);
        }
        return {};
    }
};

// Sends one request and waits for its end, so tests read as a plain sequence of steps. HTTP errors
// are not failures here: a 404 or 503 comes back as a normal result with its body, for the caller
// to judge.
HttpResult send(const QString &baseUrl, const QByteArray &method, const QString &path, const QByteArray &body = {},
                const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    // A fresh manager per call: no cookie jar carries a session along.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(baseUrl + path));
    request.setRawHeader("Accept", "application/json");
    if (!body.isEmpty())
        request.setRawHeader("Content-Type", "application/json");
    // The caller's headers come after the defaults, and setRawHeader() replaces an earlier value
    // of the same name. A caller can thus override Content-Type, but two Cookie entries would
    // leave just the last one; several cookies have to be joined into one value.
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    // Declared after the manager so that it is destroyed before it. The manager is the reply's
    // parent and would otherwise delete the reply first, leaving this pointer to delete it a
    // second time.
    std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
    QEventLoop loop;
    // Connecting after the request was started loses nothing, since the reply finishes through
    // events that are delivered once the loop below runs.
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return HttpResult { reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->rawHeaderPairs(),
                        reply->readAll() };
}

// Builds the complete Cookie header. A test that needs the session beside other cookies writes the
// header by hand, as sessionFoundAmongOtherCookies() does.
QList<QPair<QByteArray, QByteArray>> sessionHeader(const QByteArray &session)
{
    return { { QByteArrayLiteral("Cookie"), sessionCookieName + '=' + session } };
}

// The region and the key go into the body unchecked, so the refusal tests can pass malformed ones
// through the same helper as the good ones.
QByteArray deviceBody(const QString &regionId, const QByteArray &publicKey,
                      const QString &label = QStringLiteral("laptop"))
{
    return QJsonDocument(QJsonObject { { QStringLiteral("label"), label },
                                       { QStringLiteral("region_id"), regionId },
                                       { QStringLiteral("public_key"), QString::fromLatin1(publicKey) } })
        .toJson(QJsonDocument::Compact);
}

// A distinct, well-formed WireGuard public key.
QByteArray publicKey(int n)
{
    // The low byte of n fills bytes 1 to 31, so keys differ as long as the numbers differ modulo
    // 256. The fixed first byte keeps even publicKey(0) from being all zeros. 32 bytes encode to
    // 44 characters, ending in one '='.
    QByteArray raw(32, char(n));
    raw[0] = 'k';
    return raw.toBase64();
}

// A stand-in for `wg`: records its arguments, one call per line, and exits
// with the given code after printing `error`.
QString writeFakeWg(const QTemporaryDir &dir, int exitCode, const QString &error = {})
{
    // Returns an empty path if the script cannot be written. The QFile closes when this function
    // returns, so the script is flushed and no longer open for writing before a simulator tries to
    // execute it.
    QString path = dir.filePath(QStringLiteral("wg"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    // The path and the error text stand inside single quotes in the script, so neither may contain
    // one. "$*" joins the arguments with blanks, which is the form the tests compare, for example
    // "set wgsim0 peer <key> remove". The error goes to standard error, where the real tool
    // reports its failures.
    script.write(QStringLiteral("#!/bin/sh\necho \"$*\" >> '%1'\necho '%2' >&2\nexit %3\n")
                     .arg(dir.filePath(QStringLiteral("calls.log")), error)
                     .arg(exitCode)
                     .toUtf8());
    // A newly created file has no execute permission, and without it the simulator could not start
    // the script.
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// The log file comes into being with the first call, so a missing file is read as no calls at all.
// The order of the list is the order of the calls.
QStringList fakeWgCalls(const QTemporaryDir &dir)
{
    QFile log(dir.filePath(QStringLiteral("calls.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QStringList wireGuardArguments(const QString &wgProgram)
{
    return { QStringLiteral("--wg-interface"),  QStringLiteral("wgsim0"),
             QStringLiteral("--wg-public-key"), QString::fromLatin1(publicKey(99)),
             QStringLiteral("--wg-endpoint"),   QStringLiteral("192.0.2.10:51999"),
             QStringLiteral("--wg-program"),    wgProgram };
}

// Replaces each 'd' of the pattern by the next digit of `digits`.
QString fillDigits(const QString &pattern, const QString &digits, bool fullwidth)
{
    // The pattern "dddd-dddd-dddd-ddd" takes the first 15 of 16 digits and keeps the dashes. Every
    // other character, such as the 'x' in one row, is copied as it stands.
    QString result;
    qsizetype next = 0;
    for (const QChar c : pattern) {
        if (c != u'd') {
            result.append(c);
            continue;
        }
        // at() does not tolerate an index past the end, so a pattern may hold at most as many 'd's
        // as there are digits. The longest ones here hold 16.
        const QChar digit = digits.at(next++);
        // U+FF10 is the fullwidth zero and the other nine digits follow it in order, so '7'
        // becomes U+FF17.
        result.append(fullwidth ? QChar(0xFF10 + digit.digitValue()) : digit);
    }
    return result;
}

// Takes the grouped form to bare digits, so that fillDigits() can lay them out anew:
// "1234-5678-9012-3456" becomes "1234567890123456".
QString digitsOf(const QString &accountNumber)
{
    QString digits = accountNumber;
    digits.remove(u'-');
    return digits;
}

// Runs the simulator binary directly (no control interface), as a person would.
class PlainSimulator
{
public:
    // Returns once the first line of standard output is there, the process has ended, or 20
    // seconds have passed. The constructor reports no failure itself; a test sees it in an empty
    // m_firstLine or in the state of m_process.
    explicit PlainSimulator(const QStringList &arguments)
    {
        m_process.start(SimulatorProcess::binaryPath(), arguments);
        const QDeadlineTimer deadline(20'000);
        // A loop is needed because waitForReadyRead() returns on any output, which may be just
        // part of a line. The state check ends the wait early when the program refuses its options
        // and exits without printing to standard output.
        while (!m_process.canReadLine() && m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            m_process.waitForReadyRead(int(deadline.remainingTime()));
        m_firstLine = QString::fromUtf8(m_process.readLine().trimmed());
    }
    // A failed QVERIFY leaves the test function early, and this destructor then stops the child.
    // The wait after the kill lets the process end before the QProcess object goes.
    ~PlainSimulator()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // Open to the tests, which signal the process and read its exit code and standard error.
    QProcess m_process;
    QString m_firstLine;
};

} // namespace

// Qt Test calls init() and cleanup() around every data row, not just around every test function,
// so no row sees the accounts, devices, queued replies or log entries of another. A slot whose
// name ends in _data fills the table for the slot of the same name without it.
class TestSimulator : public QObject
{
    Q_OBJECT

private:
    // On replacement the new simulator is built before the assignment destroys the old one, so for
    // a moment both exist.
    std::unique_ptr<SimulatorProcess> m_sim;

    // Asked anew for each request, so it stays right after a test has replaced m_sim.
    QString url() const { return m_sim->baseUrl(); }

    // Makes a new account on each call, so two calls give two strangers. The account number is not
    // returned; tests that need it for a control call use createAccount() directly.
    QByteArray newSession()
    {
        return m_sim->createAccount().value(QLatin1String("session_token")).toString().toLatin1();
    }

    // Registers over the public API, not through the control interface. QVERIFY cannot be used in
    // a function that returns a value, so a failure is printed as a warning, and an undecodable
    // answer gives an empty device, which makes the caller's comparisons fail.
    VpnDevice registerDevice(const QByteArray &session, const QByteArray &key,
                             const QString &regionId = QStringLiteral("sg"))
    {
        const HttpResult result = send(url(), "POST", QStringLiteral("/api/vpn/devices"), deviceBody(regionId, key),
                                       sessionHeader(session));
        const auto decoded = wire::decode<DeviceRegistrationResponse>(result.body);
        if (result.status != 201 || !decoded)
            qWarning() << "registration failed:" << result.status << result.body;
        return decoded ? decoded.value->device : VpnDevice {};
    }

private Q_SLOTS:
    void init()
    {
        m_sim = std::make_unique<SimulatorProcess>();
        QVERIFY2(m_sim->isRunning(), "tarn-sim did not start");
        QVERIFY(m_sim->baseUrl().startsWith(QStringLiteral("http://127.0.0.1:")));
    }
    void cleanup() { m_sim.reset(); }

    // The order of the list is checked as well as its content. Another test relies on it by taking
    // the region at index 2 as "de".
    void regionsAreTheServicesSix()
    {
        const HttpResult result = send(url(), "GET", QStringLiteral("/api/vpn/regions"));
        QCOMPARE(result.status, 200);
        const auto decoded = wire::decode<VpnRegionsResponse>(result.body);
        QVERIFY2(decoded, qPrintable(decoded.error));
        QStringList ids;
        for (const VpnRegion &region : decoded.value->regions) {
            ids << region.id;
            // For "sg" the expected host is "sg-01." followed by the service domain from the build
            // configuration.
            QCOMPARE(region.endpointHost,
                     region.id + QStringLiteral("-01.") + QString::fromLatin1(tarn::build::serviceDomain));
            QCOMPARE(region.endpointPort, 51820);
            // Both sizes are needed: 31, 32 and 33 bytes all encode to 44 characters, so the text
            // length alone does not prove a 32-byte key.
            QCOMPARE(region.publicKey.size(), 44);
            QCOMPARE(QByteArray::fromBase64(region.publicKey.toLatin1()).size(), 32);
            QCOMPARE(region.status, QStringLiteral("online"));
        }
        QCOMPARE(ids, (QStringList { "sg", "jp", "de", "nl", "us-east", "us-west" }));
        QCOMPARE(decoded.value->regions.at(4).city, QStringLiteral("Ashburn"));
    }

    // Follows a new account from its creation to its first overview, using just what the answer
    // itself carries, with the cookie as the proof of the session.
    void anonymousAccountSetsTheSessionCookie()
    {
        const HttpResult created = send(url(), "POST", QStringLiteral("/api/auth/anonymous"));
        QCOMPARE(created.status, 200);
        const auto account = wire::decode<AnonymousAccountResponse>(created.body);
        QVERIFY2(account, qPrintable(account.error));
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{4}-\\d{4}-\\d{4}-\\d{4}$"))
                    .match(account.value->accountToken)
                    .hasMatch());
        // The hint shows the last four digits, and the limit of eight characters keeps it from
        // carrying the whole number.
        QVERIFY(account.value->tokenHint.endsWith(account.value->accountToken.right(4)));
        QVERIFY(account.value->tokenHint.size() <= 8);

        const QByteArrayList cookies = created.setCookies();
        QCOMPARE(cookies.size(), 1);
        // Splitting "x=1; Path=/; Secure" at ';' leaves a blank before each attribute, so the
        // parts are trimmed before they are looked up. Their order is left open, apart from the
        // name and value, which come first.
        QByteArrayList parts = cookies.first().split(';');
        for (QByteArray &part : parts)
            part = part.trimmed();
        QVERIFY(parts.first().startsWith(sessionCookieName + '='));
        // Name, '=' and value together must exceed the name by more than 16, so the token has at
        // least 16 characters.
        QVERIFY(parts.first().size() > sessionCookieName.size() + 16);
        QVERIFY(parts.contains("Path=/"));
        QVERIFY(parts.contains("Secure"));
        QVERIFY(parts.contains("HttpOnly"));

        const HttpResult overview
            = send(url(), "GET", QStringLiteral("/api/vpn/overview"), {}, sessionHeader(created.sessionFromCookie()));
        QCOMPARE(overview.status, 200);
        const auto decoded = wire::decode<VpnOverview>(overview.body);
        QVERIFY2(decoded, qPrintable(decoded.error));
        QCOMPARE(decoded.value->orgId, account.value->orgId);
        QCOMPARE(decoded.value->tokenHint, account.value->tokenHint);
        QCOMPARE(decoded.value->maxDevices, 5);
        QVERIFY(decoded.value->devices.isEmpty());
        QCOMPARE(decoded.value->regions.size(), 6);
        // A new account has no pass at all. That differs from a lapsed pass, which is present but
        // not active, as creditAndPassShowInOverview() shows.
        QVERIFY(!decoded.value->pass);
        QCOMPARE(decoded.value->balanceMicroUsdc, 0);
    }

    // The rows hold patterns and not numbers, because the account number is not known until the
    // test has created the account. The accepted rows fix which spellings count as the same
    // number: dashes, none, blanks and tabs also at the ends, and fullwidth digits.
    void tokenLogin_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("fullwidth");
        QTest::addColumn<int>("status");

        QTest::newRow("grouped") << "dddd-dddd-dddd-dddd" << false << 200;
        QTest::newRow("plain") << "dddddddddddddddd" << false << 200;
        QTest::newRow("spaced and padded") << "  dddd dddd\tdddd dddd " << false << 200;
        QTest::newRow("fullwidth digits") << "dddd-dddd-dddd-dddd" << true << 200;
        QTest::newRow("fifteen digits") << "dddd-dddd-dddd-ddd" << false << 422;
        QTest::newRow("a letter among them") << "dddd-dddd-dddd-dddx" << false << 422;
        QTest::newRow("empty") << "" << false << 422;
    }
    void tokenLogin()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, fullwidth);
        QFETCH(int, status);
        const QJsonObject account = m_sim->createAccount();
        const QString digits = digitsOf(account.value(QLatin1String("account_number")).toString());
        const QByteArray body
            = QJsonDocument(QJsonObject { { QStringLiteral("account_token"), fillDigits(pattern, digits, fullwidth) } })
                  .toJson(QJsonDocument::Compact);

        const HttpResult result = send(url(), "POST", QStringLiteral("/api/auth/token-login"), body);
        QCOMPARE(result.status, status);
        // A refused login must not hand out a cookie either. The account exists in these rows too,
        // so the refusal is due to the spelling and not to an unknown number.
        if (status != 200) {
            QCOMPARE(result.detail(), QStringLiteral("Account number must be 16 digits."));
            QVERIFY(result.setCookies().isEmpty());
            return;
        }
        const auto login = wire::decode<TokenLoginResponse>(result.body);
        QVERIFY2(login, qPrintable(login.error));
        QCOMPARE(login.value->orgId, account.value(QLatin1String("org_id")).toString());
        QCOMPARE(login.value->tokenHint, account.value(QLatin1String("token_hint")).toString());
        QVERIFY(login.value->sessionToken);
        // The token is delivered twice, in the body and in the cookie, and both must be the same
        // session. The overview request below then shows that it is accepted.
        QCOMPARE(login.value->sessionToken->toLatin1(), result.sessionFromCookie());
        const HttpResult overview
            = send(url(), "GET", QStringLiteral("/api/vpn/overview"), {}, sessionHeader(result.sessionFromCookie()));
        QCOMPARE(overview.status, 200);
    }

    // The three statuses separate three kinds of refusal: 400 for a body that is no JSON object,
    // 422 for a missing or unusable field, and 404 for a well-formed number without an account.
    void tokenLoginRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");

        // The column type is QByteArray and the streamed type must match it exactly. A bare string
        // literal is stored as a QString, so the bodies are wrapped while the detail texts are
        // not.
        QTest::newRow("unknown number") << QByteArray(R"({"account_token":"0000-0000-0000-0000"})") << 404
                                        << "No account with this number. Check the 16 digits.";
        QTest::newRow("no account_token") << QByteArray(R"({"token":"1"})") << 422 << "account_token is required.";
        // The value has 16 digits, but as a JSON number it counts as absent; the field has to be a
        // string.
        QTest::newRow("account_token not a text")
            << QByteArray(R"({"account_token":1234123412341234})") << 422 << "account_token is required.";
        QTest::newRow("not JSON") << QByteArray("account_token=1") << 400 << "Request body must be a JSON object.";
    }
    void tokenLoginRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, detail);
        const HttpResult result = send(url(), "POST", QStringLiteral("/api/auth/token-login"), body);
        QCOMPARE(result.status, status);
        QCOMPARE(result.detail(), detail);
        QVERIFY(result.setCookies().isEmpty());
    }

    // With this option the cookie is the sole carrier of the session, so a client that reads the
    // token from the body alone could not log in.
    void cookieOnlyLoginLeavesOutTheSessionToken()
    {
        m_sim = std::make_unique<SimulatorProcess>(QStringList { QStringLiteral("--cookie-only-login") });
        QVERIFY(m_sim->isRunning());
        const QString number = m_sim->createAccount().value(QLatin1String("account_number")).toString();
        const HttpResult result = send(
            url(), "POST", QStringLiteral("/api/auth/token-login"),
            QJsonDocument(QJsonObject { { QStringLiteral("account_token"), number } }).toJson(QJsonDocument::Compact));
        QCOMPARE(result.status, 200);
        const auto login = wire::decode<TokenLoginResponse>(result.body);
        QVERIFY2(login, qPrintable(login.error));
        QVERIFY(!login.value->sessionToken);
        // Looks at the raw JSON because the key has to be missing altogether; contains() would
        // still be true for a null value.
        QVERIFY(!result.json().contains(QLatin1String("session_token")));
        QVERIFY(!result.sessionFromCookie().isEmpty());
        QCOMPARE(send(url(), "GET", QStringLiteral("/api/vpn/overview"), {}, sessionHeader(result.sessionFromCookie()))
                     .status,
                 200);
    }

    // Five routes with three kinds of Cookie header each make 15 rows. The header is absent, names
    // a session that does not exist, or holds some other cookie.
    void authenticatedRoutesRefuseWithoutSession_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("cookie");

        const struct {
            const char *method;
            const char *path;
        } routes[] = {
            { "GET", "/api/vpn/overview" },         { "POST", "/api/vpn/devices" },
            { "DELETE", "/api/vpn/devices/dev_1" }, { "POST", "/api/billing/usdc-address" },
            { "GET", "/api/billing/usdc/address" },
        };
        for (const auto &route : routes) {
            const QByteArray name = QByteArray(route.method) + ' ' + route.path;
            QTest::newRow(name + " without cookie") << QByteArray(route.method) << route.path << QByteArray();
            QTest::newRow(name + " unknown session")
                << QByteArray(route.method) << route.path << sessionCookieName + "=not-a-session";
            QTest::newRow(name + " other cookie only")
                << QByteArray(route.method) << route.path << QByteArray("theme=dark");
        }
    }
    void authenticatedRoutesRefuseWithoutSession()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, cookie);
        QList<QPair<QByteArray, QByteArray>> headers;
        // An empty column means that no Cookie header is sent at all, which is not the same as
        // sending an empty one.
        if (!cookie.isEmpty())
            headers.append({ "Cookie", cookie });
        // The body "{}" lacks every field of a registration and the device dev_1 does not exist,
        // yet the answer is 401 and not 422 or 404. The session is therefore checked before the
        // body and the path's device.
        const HttpResult result = send(url(), method, path, method == "GET" ? QByteArray() : "{}", headers);
        QCOMPARE(result.status, 401);
        QCOMPARE(result.detail(), QStringLiteral("Not authenticated."));
    }

    // The session stands between two other cookies, so the simulator has to find it by name within
    // the header and stop at the next ';'.
    void sessionFoundAmongOtherCookies()
    {
        const QByteArray session = newSession();
        const HttpResult result
            = send(url(), "GET", QStringLiteral("/api/vpn/overview"), {},
                   { { "Cookie", "theme=dark; " + sessionCookieName + '=' + session + "; lang=en" } });
        QCOMPARE(result.status, 200);
    }

    void expiredSessionsGet401()
    {
        const QJsonObject account = m_sim->createAccount();
        const QByteArray session = account.value(QLatin1String("session_token")).toString().toLatin1();
        // The same request succeeds before the expiry, which ties the later 401 to
        // expireSessions() and not to a bad token.
        QCOMPARE(send(url(), "GET", QStringLiteral("/api/vpn/overview"), {}, sessionHeader(session)).status, 200);
        m_sim->expireSessions(account.value(QLatin1String("account_number")).toString());
        QCOMPARE(send(url(), "GET", QStringLiteral("/api/vpn/overview"), {}, sessionHeader(session)).status, 401);
    }

    // Slots are counted per account and begin at 2: the first device gets slot 2 with addresses
    // ending in ".2/32" and "::2/128", the second gets slot 3. Another account begins at 2 again,
    // so its address can differ only through the block in front.
    void registerDeviceAllocatesAddresses()
    {
        const QJsonObject account = m_sim->createAccount();
        const QByteArray session = account.value(QLatin1String("session_token")).toString().toLatin1();
        const HttpResult result = send(url(), "POST", QStringLiteral("/api/vpn/devices"),
                                       deviceBody(QStringLiteral("de"), publicKey(1)), sessionHeader(session));
        QCOMPARE(result.status, 201);
        const auto registration = wire::decode<DeviceRegistrationResponse>(result.body);
        QVERIFY2(registration, qPrintable(registration.error));
        const VpnDevice first = registration.value->device;
        QCOMPARE(first.regionId, QStringLiteral("de"));
        QCOMPARE(first.label, QStringLiteral("laptop"));
        QCOMPARE(first.publicKey.toLatin1(), publicKey(1));
        QCOMPARE(first.orgId, account.value(QLatin1String("org_id")).toString());
        QCOMPARE(first.ipSlot, 2);
        QVERIFY(first.ipv4Cidr.endsWith(QStringLiteral(".2/32")));
        QVERIFY(first.ipv6Cidr.endsWith(QStringLiteral("::2/128")));
        QVERIFY(first.createdAt > 0);
        QVERIFY(!first.revokedAt);

        const auto regions
            = wire::decode<VpnRegionsResponse>(send(url(), "GET", QStringLiteral("/api/vpn/regions")).body);
        // Index 2 is "de" in the fixed region order, the region this device was registered for.
        // The registration must repeat the whole region record, not just its id.
        QCOMPARE(registration.value->region, regions.value->regions.at(2));

        const VpnDevice second = registerDevice(session, publicKey(2));
        QCOMPARE(second.ipSlot, 3);
        QVERIFY(second.ipv4Cidr != first.ipv4Cidr);
        QVERIFY(second.id != first.id);

        // Another account gets its own address block.
        const VpnDevice other = registerDevice(newSession(), publicKey(3));
        QCOMPARE(other.ipSlot, 2);
        QVERIFY(other.ipv4Cidr != first.ipv4Cidr);

        const auto overview = wire::decode<VpnOverview>(
            send(url(), "GET", QStringLiteral("/api/vpn/overview"), {}, sessionHeader(session)).body);
        QVERIFY2(overview, qPrintable(overview.error));
        // Compares complete records in order, so the overview has to list devices as they were
        // registered, with the same values as in the registration answers.
        QCOMPARE(overview.value->devices, (QList<VpnDevice> { first, second }));
        QCOMPARE(m_sim->devices(account.value(QLatin1String("account_number")).toString()).size(), 2);
    }

    // Each row breaks one rule for the body. Where a row breaks two, as in "no label", the
    // expected text also fixes which field is reported first.
    void registerDeviceRefusals_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("detail");

        QTest::newRow("unknown region") << deviceBody(QStringLiteral("fr"), publicKey(1)) << 422
                                        << "Unknown region: fr.";
        QTest::newRow("region id in other case")
            << deviceBody(QStringLiteral("SG"), publicKey(1)) << 422 << "Unknown region: SG.";
        const QString keyDetail = QStringLiteral("public_key must be a base64-encoded 32-byte WireGuard key.");
        // 44 characters is the right length for a key, so this row is refused for its alphabet and
        // not for its size.
        QTest::newRow("key not base64") << deviceBody(QStringLiteral("sg"), QByteArray(44, '*')) << 422 << keyDetail;
        // 31 and 33 bytes give 44 characters just as 32 bytes do, so the simulator has to measure
        // the decoded key to refuse these two rows.
        QTest::newRow("key of 31 bytes") << deviceBody(QStringLiteral("sg"), QByteArray(31, 'k').toBase64()) << 422
                                         << keyDetail;
        QTest::newRow("key of 33 bytes") << deviceBody(QStringLiteral("sg"), QByteArray(33, 'k').toBase64()) << 422
                                         << keyDetail;
        // Without the '=' the text has 43 characters. It still holds all 32 bytes, so the row
        // demands the padded form and not merely a decodable one.
        QTest::newRow("key without padding")
            << deviceBody(QStringLiteral("sg"), QByteArray(32, 'k').toBase64(QByteArray::OmitTrailingEquals)) << 422
            << keyDetail;
        // 32 zero bytes end in "AA="; "AB=" decodes to the same bytes with a stray bit.
        QTest::newRow("key with stray bits")
            << deviceBody(QStringLiteral("sg"), QByteArray(32, '\0').toBase64().replace("AA=", "AB=")) << 422
            << keyDetail;
        // Qt's default base64 decoding skips characters outside the alphabet and would return 32
        // good bytes here. The row makes sure that the text itself is checked.
        QTest::newRow("key with a line break")
            << deviceBody(QStringLiteral("sg"), QByteArray(32, 'k').toBase64().insert(20, "\n")) << 422 << keyDetail;
        // The key "x" is invalid as well, but the missing label is what gets reported. The next
        // row shows in the same way that region_id comes before public_key.
        QTest::newRow("no label") << QByteArray(R"({"region_id":"sg","public_key":"x"})") << 422
                                  << "label is required.";
        QTest::newRow("region id a number")
            << QByteArray(R"({"label":"a","region_id":1,"public_key":"x"})") << 422 << "region_id is required.";
        QTest::newRow("not JSON") << QByteArray("label=a") << 400 << "Request body must be a JSON object.";
    }
    void registerDeviceRefusals()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, detail);
        const QJsonObject account = m_sim->createAccount();
        const QByteArray session = account.value(QLatin1String("session_token")).toString().toLatin1();
        const HttpResult result = send(url(), "POST", QStringLiteral("/api/vpn/devices"), body, sessionHeader(session));
        QCOMPARE(result.status, status);
        QCOMPARE(result.detail(), detail);
        // A refused registration must leave nothing behind, so the account's device list is read
        // through the control interface, independent of the answer.
        QVERIFY(m_sim->devices(account.value(QLatin1String("account_number")).toString()).isEmpty());
    }

    // The second attempt comes from another account and for another region, so a key is unique
    // across the whole simulator and not just within one account or region.
    void publicKeyRegisteredOnlyOnce()
    {
        const QByteArray session = newSession();
        registerDevice(session, publicKey(7));
        const HttpResult again = send(url(), "POST", QStringLiteral("/api/vpn/devices"),
                                      deviceBody(QStringLiteral("jp"), publicKey(7)), sessionHeader(newSession()));
        QCOMPARE(again.status, 409);
        QCOMPARE(again.detail(), QStringLiteral("This public key is already registered."));
    }

    // Covers the limit and the reuse of slots together. The five devices take slots 2 to 6.
    void deviceLimitOfFive()
    {
        const QByteArray session = newSession();
        QList<VpnDevice> devices;
        for (int i = 0; i < 5; ++i)
            devices << registerDevice(session, publicKey(10 + i));
        QCOMPARE(devices.last().ipSlot, 6);

        const HttpResult sixth = send(url(), "POST", QStringLiteral("/api/vpn/devices"),
                                      deviceBody(QStringLiteral("sg"), publicKey(20)), sessionHeader(session));
        QCOMPARE(sixth.status, 409);
        QCOMPARE(sixth.detail(), QStringLiteral("Device limit reached (5). Revoke a device first."));

        // The device at index 1 holds slot 3. After its removal a new one gets slot 3 and not 7,
        // so the lowest free slot is filled again. That registration uses publicKey(20), the key
        // refused just above, which also shows that a refusal does not reserve a key.
        QCOMPARE(
            send(url(), "DELETE", QStringLiteral("/api/vpn/devices/") + devices.at(1).id, {}, sessionHeader(session))
                .status,
            200);
        // The freed slot is handed out again.
        QCOMPARE(registerDevice(session, publicKey(20)).ipSlot, 3);
    }

    // A second device stays registered throughout, so the test would notice a delete that removes
    // too much.
    void deleteDevice()
    {
        const QJsonObject account = m_sim->createAccount();
        const QByteArray session = account.value(QLatin1String("session_token")).toString().toLatin1();
        const VpnDevice device = registerDevice(session, publicKey(1));
        const VpnDevice kept = registerDevice(session, publicKey(2));

        const HttpResult result
            = send(url(), "DELETE", QStringLiteral("/api/vpn/devices/") + device.id, {}, sessionHeader(session));
        QCOMPARE(result.status, 200);
        const auto deleted = wire::decode<DeviceDeleteResponse>(result.body);
        QVERIFY2(deleted, qPrintable(deleted.error));
        QCOMPARE(deleted.value->id, device.id);
        QVERIFY(deleted.value->revokedAt >= device.createdAt);

        // Revoked devices vanish from the overview and from the control interface's list, although
        // the simulator still remembers them, as the repeated delete below shows.
        const auto overview = wire::decode<VpnOverview>(
            send(url(), "GET", QStringLiteral("/api/vpn/overview"), {}, sessionHeader(session)).body);
        QCOMPARE(overview.value->devices, QList<VpnDevice> { kept });
        QCOMPARE(m_sim->devices(account.value(QLatin1String("account_number")).toString()).size(), 1);

        // A second delete answers the same revocation.
        const auto again = wire::decode<DeviceDeleteResponse>(
            send(url(), "DELETE", QStringLiteral("/api/vpn/devices/") + device.id, {}, sessionHeader(session)).body);
        // Deleting is repeatable: the answer carries the time of the first revocation, not that of
        // the second call. A client that lost the first answer can simply ask again.
        QVERIFY(again);
        QCOMPARE(again.value->revokedAt, deleted.value->revokedAt);
    }

    void deleteDeviceRefusals()
    {
        const QByteArray owner = newSession();
        const VpnDevice device = registerDevice(owner, publicKey(1));
        const QByteArray stranger = newSession();

        // The device exists but belongs to someone else. The answer is the same as for an id that
        // does not exist, so it does not tell a stranger that the id is in use.
        const HttpResult notTheirs
            = send(url(), "DELETE", QStringLiteral("/api/vpn/devices/") + device.id, {}, sessionHeader(stranger));
        QCOMPARE(notTheirs.status, 404);
        QCOMPARE(notTheirs.detail(), QStringLiteral("Device not found."));

        // Empties the log first, so that the count below refers to this one request.
        m_sim->clearRequestLog();
        const HttpResult withBlank
            = send(url(), "DELETE", QStringLiteral("/api/vpn/devices/dev%20one"), {}, sessionHeader(owner));
        QCOMPARE(withBlank.status, 404);
        QCOMPARE(withBlank.detail(), QStringLiteral("Device not found."));
        // The log keeps the path as it was sent, with "%20" still encoded, and requestsTo() has to
        // be asked for that same form.
        QCOMPARE(m_sim->requestsTo(QStringLiteral("DELETE"), QStringLiteral("/api/vpn/devices/dev%20one")).size(), 1);

        // A slash inside the id makes a further path segment, so "a/b" is not treated as a device
        // id.
        QCOMPARE(send(url(), "DELETE", QStringLiteral("/api/vpn/devices/a/b"), {}, sessionHeader(owner)).status, 404);
    }

    // The address can be asked for by POST on one path and by GET on another. Both have to
    // describe the same account's address, so the two decoded answers are compared as a whole.
    void depositAddressOnBothPaths()
    {
        const QByteArray session = newSession();
        const HttpResult first
            = send(url(), "POST", QStringLiteral("/api/billing/usdc-address"), "{}", sessionHeader(session));
        const HttpResult second
            = send(url(), "GET", QStringLiteral("/api/billing/usdc/address"), {}, sessionHeader(session));
        QCOMPARE(first.status, 200);
        QCOMPARE(second.status, 200);
        const auto viaPost = wire::decode<UsdcAddressResponse>(first.body);
        const auto viaGet = wire::decode<UsdcAddressResponse>(second.body);
        QVERIFY2(viaPost, qPrintable(viaPost.error));
        QVERIFY2(viaGet, qPrintable(viaGet.error));
        QCOMPARE(*viaPost.value, *viaGet.value);

        const UsdcAddressResponse &address = *viaPost.value;
        QVERIFY(QRegularExpression(QStringLiteral("^0x[0-9a-f]{40}$")).match(address.address).hasMatch());
        // The minimum appears in two units that must agree: 5 dollars are 5,000,000 millionths.
        QCOMPARE(address.minDepositUsd, 5.0);
        QCOMPARE(address.minDepositMicroUsdc, 5'000'000);
        QVERIFY(address.derivationIndex);
        QCOMPARE(address.chains.size(), 2);
        QCOMPARE(address.chains.at(0).name, QStringLiteral("Base"));
        QCOMPARE(address.chains.at(0).chainId, 8453);
        QCOMPARE(address.chains.at(1).name, QStringLiteral("HyperEVM"));
        QCOMPARE(address.chains.at(1).chainId, 999);

        // Deposit addresses are per account, so the address tells whose deposit it is.
        const auto otherAccount = wire::decode<UsdcAddressResponse>(
            send(url(), "POST", QStringLiteral("/api/billing/usdc-address"), "{}", sessionHeader(newSession())).body);
        QVERIFY(otherAccount.value->address != address.address);
    }

    // Separates a path that does not exist, answered with 404, from a known path with the wrong
    // method, answered with 405 and an Allow header naming the right one.
    void unknownPathsAndMethods_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("allow");

        QTest::newRow("unknown path") << QByteArray("GET") << "/api/vpn/nothing" << 404 << QByteArray();
        // The path has to match exactly; a trailing slash is not dropped.
        QTest::newRow("trailing slash") << QByteArray("GET") << "/api/vpn/regions/" << 404 << QByteArray();
        QTest::newRow("control without --control") << QByteArray("GET") << "/_control/requests" << 404 << QByteArray();
        QTest::newRow("regions by POST") << QByteArray("POST") << "/api/vpn/regions" << 405 << QByteArray("GET");
        QTest::newRow("device by GET") << QByteArray("GET") << "/api/vpn/devices/dev_1" << 405 << QByteArray("DELETE");
    }
    void unknownPathsAndMethods()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, allow);
        // The simulator from init() has its control interface switched on, so this row needs a
        // process started without it. Port 0 lets the system choose a free port, which is then
        // read from the first line.
        if (path.startsWith(QStringLiteral("/_control/"))) {
            PlainSimulator plain({ QStringLiteral("--port"), QStringLiteral("0") });
            QVERIFY(plain.m_firstLine.startsWith(QStringLiteral("tarn-sim listening on http://127.0.0.1:")));
            const HttpResult result = send(plain.m_firstLine.section(u' ', -1), method, path);
            QCOMPARE(result.status, status);
            return;
        }
        const HttpResult result = send(url(), method, path);
        QCOMPARE(result.status, status);
        if (status == 404)
            QCOMPARE(result.json().value(QLatin1String("error")).toString(), QStringLiteral("not_found"));
        // The 404 rows expect an empty value, so an Allow header that names a method would fail
        // them.
        for (const auto &[name, value] : result.headers) {
            if (name.compare("allow", Qt::CaseInsensitive) == 0)
                QCOMPARE(value, allow);
        }
    }

    void oneClientConnectionCarriesManyRequests()
    {
        // The client keeps one manager, so requests share kept-alive
        // connections and may overlap.
        const QByteArray session = newSession();
        QNetworkAccessManager network;
        // Declared after the manager, so on an early return the replies are destroyed before their
        // parent. The three requests of a round are all started before any is awaited, which is
        // what lets them overlap.
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        for (int round = 0; round < 3; ++round) {
            for (const char *path : { "/api/vpn/regions", "/api/vpn/overview", "/api/billing/usdc/address" }) {
                QNetworkRequest request(QUrl(url() + QString::fromLatin1(path)));
                request.setRawHeader("Cookie", sessionCookieName + '=' + session);
                replies.emplace_back(network.get(request));
            }
            QEventLoop loop;
            // Counts down from the number of replies: those already finished are subtracted at
            // once, the others when their signal arrives. The lambda holds references to this
            // counter and to the loop, so both have to live until the last reply of the round is
            // done.
            int pending = int(replies.size());
            for (const auto &reply : replies) {
                if (reply->isFinished())
                    --pending;
                else
                    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, [&] {
                        if (--pending == 0)
                            loop.quit();
                    });
            }
            // With nothing pending no signal would come to end the loop, so it must not be
            // entered.
            if (pending > 0)
                loop.exec();
            for (const auto &reply : replies)
                QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            replies.clear();
        }
        // Three rounds of three requests make nine. The account was created through the control
        // interface, which is not logged, so it does not count.
        QCOMPARE(m_sim->requestLog().size(), 9);
    }

    // Two replies are queued for the same method and path. The first request gets the 503, the
    // second the empty list, and the third falls through to the simulated six regions.
    void queuedReplyIsServedOnceInOrder()
    {
        // Carries two Set-Cookie headers, which have to arrive as two separate cookies. A store
        // that keeps one value per header name would lose one of them.
        m_sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 503, "<html>down</html>",
                          { { "Content-Type", "text/html" },
                            { "Set-Cookie", "a=1; Path=/" },
                            { "Set-Cookie", sessionCookieName + "=canned; Path=/; Secure; HttpOnly" } });
        m_sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 200,
                          R"({"ok":true,"regions":[]})");

        const HttpResult canned = send(url(), "GET", QStringLiteral("/api/vpn/regions"));
        QCOMPARE(canned.status, 503);
        QCOMPARE(canned.body, QByteArray("<html>down</html>"));
        QCOMPARE(canned.setCookies(),
                 (QByteArrayList { "a=1; Path=/", sessionCookieName + "=canned; Path=/; Secure; HttpOnly" }));

        const HttpResult second = send(url(), "GET", QStringLiteral("/api/vpn/regions"));
        QCOMPARE(second.status, 200);
        QCOMPARE(second.body, QByteArray(R"({"ok":true,"regions":[]})"));

        const HttpResult simulated = send(url(), "GET", QStringLiteral("/api/vpn/regions"));
        QCOMPARE(simulated.status, 200);
        QCOMPARE(wire::decode<VpnRegionsResponse>(simulated.body).value->regions.size(), 6);

        // A reply queued for another method leaves this one alone.
        m_sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/billing/usdc-address"), 405, {});
        // No session is sent, so 401 is the route's ordinary answer. The POST below gets the
        // queued 405 even without a session, so a queued reply is served before the session check.
        QCOMPARE(send(url(), "GET", QStringLiteral("/api/billing/usdc/address")).status, 401);
        QCOMPARE(send(url(), "POST", QStringLiteral("/api/billing/usdc-address"), "{}").status, 405);
    }

    // The log is what client tests rely on to see what was sent, so method, path, headers, body
    // and order are all checked.
    void requestLogRecordsWhatArrived()
    {
        m_sim->clearRequestLog();
        // A queued reply answers in place of the login handler, and its unusual status is ignored
        // here. The request still has to appear in the log.
        m_sim->queueReply(QStringLiteral("POST"), QStringLiteral("/api/auth/token-login"), 418, "{}");
        send(url(), "POST", QStringLiteral("/api/auth/token-login"), R"({"account_token":"1234"})",
             { { "User-Agent", "TARN-Linux/1.0.0" }, { "Cookie", sessionCookieName + "=abc" } });
        send(url(), "GET", QStringLiteral("/api/vpn/regions"));
        m_sim->createAccount(); // control calls stay out of the log

        const QJsonArray log = m_sim->requestLog();
        QCOMPARE(log.size(), 2);
        const QJsonObject login = log.at(0).toObject();
        QCOMPARE(login.value(QLatin1String("method")).toString(), QStringLiteral("POST"));
        QCOMPARE(login.value(QLatin1String("path")).toString(), QStringLiteral("/api/auth/token-login"));
        QCOMPARE(login.value(QLatin1String("body")).toString(), QStringLiteral(R"({"account_token":"1234"})"));
        const QJsonObject headers = login.value(QLatin1String("headers")).toObject();
        // Header names are stored in lower case: "User-Agent" was sent and "user-agent" is looked
        // up.
        QCOMPARE(headers.value(QLatin1String("user-agent")).toString(), QStringLiteral("TARN-Linux/1.0.0"));
        QCOMPARE(headers.value(QLatin1String("cookie")).toString(), QStringLiteral("__Host-tarn_session=abc"));
        QCOMPARE(headers.value(QLatin1String("content-type")).toString(), QStringLiteral("application/json"));
        QCOMPARE(log.at(1).toObject().value(QLatin1String("path")).toString(), QStringLiteral("/api/vpn/regions"));
        // The first request carried a cookie and this one did not, so nothing of one request may
        // leak into the log entry of the next.
        QVERIFY(!log.at(1).toObject().value(QLatin1String("headers")).toObject().contains(QLatin1String("cookie")));
        QCOMPARE(m_sim->requestsTo(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions")).size(), 1);

        m_sim->clearRequestLog();
        QVERIFY(m_sim->requestLog().isEmpty());
    }

    void creditAndPassShowInOverview()
    {
        const QJsonObject account = m_sim->createAccount();
        const QString number = account.value(QLatin1String("account_number")).toString();
        const QByteArray session = account.value(QLatin1String("session_token")).toString().toLatin1();
        // Credits add up: 12.5 and 0.25 give 12.75 dollars, or 12,750,000 millionths. These
        // fractions are exact in binary, so the comparison of doubles below is reliable.
        m_sim->creditBalance(number, 12.5);
        m_sim->creditBalance(number, 0.25);
        m_sim->setPass(number, true, 20);

        const auto overview = wire::decode<VpnOverview>(
            send(url(), "GET", QStringLiteral("/api/vpn/overview"), {}, sessionHeader(session)).body);
        QVERIFY2(overview, qPrintable(overview.error));
        QCOMPARE(overview.value->balanceMicroUsdc, 12'750'000);
        QCOMPARE(overview.value->balanceUsd, 12.75);
        QVERIFY(overview.value->pass);
        QVERIFY(overview.value->pass->active);
        QCOMPARE(overview.value->pass->daysRemaining, 20);
        QCOMPARE(overview.value->pass->maxDevices, 5);

        // Switching the pass off leaves it in the overview with active false and no days left,
        // instead of removing it.
        m_sim->setPass(number, false, 0);
        const auto lapsed = wire::decode<VpnOverview>(
            send(url(), "GET", QStringLiteral("/api/vpn/overview"), {}, sessionHeader(session)).body);
        QVERIFY(!lapsed.value->pass->active);
        QCOMPARE(lapsed.value->pass->daysRemaining, 0);
    }

    // Gives the number with blanks on the command line and with dashes at login, so both have to
    // be reduced to the same 16 digits. The seeded account begins with 25 dollars and an active
    // pass, without any control call.
    void seedAccountHasBalanceAndPass()
    {
        m_sim = std::make_unique<SimulatorProcess>(
            QStringList { QStringLiteral("--seed-account"), QStringLiteral("4242 4242 4242 4242") });
        QVERIFY(m_sim->isRunning());
        const HttpResult login = send(url(), "POST", QStringLiteral("/api/auth/token-login"),
                                      R"({"account_token":"4242-4242-4242-4242"})");
        QCOMPARE(login.status, 200);
        const auto overview = wire::decode<VpnOverview>(
            send(url(), "GET", QStringLiteral("/api/vpn/overview"), {}, sessionHeader(login.sessionFromCookie())).body);
        QVERIFY2(overview, qPrintable(overview.error));
        QCOMPARE(overview.value->balanceUsd, 25.0);
        QVERIFY(overview.value->pass && overview.value->pass->active);
    }

    // Both signals must lead to an orderly end: one is what a service manager sends, the other is
    // Ctrl+C in a terminal.
    void answersOnAnyFreePortAndEndsOnSignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void answersOnAnyFreePortAndEndsOnSignal()
    {
        QFETCH(int, signalNumber);
        PlainSimulator plain({ QStringLiteral("--port"), QStringLiteral("0") });
        QVERIFY2(plain.m_firstLine.startsWith(QStringLiteral("tarn-sim listening on http://127.0.0.1:")),
                 qPrintable(plain.m_firstLine));
        const QString base = plain.m_firstLine.section(u' ', -1);
        // The printed address must hold the port that was really opened, not the 0 from the
        // command line.
        QVERIFY(QUrl(base).port() > 0);
        const HttpResult regions = send(base, "GET", QStringLiteral("/api/vpn/regions"));
        QCOMPARE(regions.status, 200);
        QCOMPARE(wire::decode<VpnRegionsResponse>(regions.body).value->regions.size(), 6);

        ::kill(pid_t(plain.m_process.processId()), signalNumber);
        QVERIFY(plain.m_process.waitForFinished(20'000));
        // A process killed by a signal it does not handle is reported as a crash. A normal exit
        // with code 0 therefore shows that the simulator caught the signal and shut down by
        // itself.
        QCOMPARE(plain.m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(plain.m_process.exitCode(), 0);
    }

    // With a WireGuard interface configured, registering and deleting devices must also change the
    // peers of the server. The script stands in for the tool and shows the exact commands.
    void wireGuardServerGetsPeers()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Exit code 0 makes every call of the script look successful, so the registration can go
        // through.
        m_sim = std::make_unique<SimulatorProcess>(wireGuardArguments(writeFakeWg(dir, 0)));
        QVERIFY(m_sim->isRunning());

        const auto regions
            = wire::decode<VpnRegionsResponse>(send(url(), "GET", QStringLiteral("/api/vpn/regions")).body);
        QCOMPARE(regions.value->regions.size(), 6);
        // All six regions lead to the one configured server, so a client reaches it whichever
        // region it picks.
        for (const VpnRegion &region : regions.value->regions) {
            QCOMPARE(region.publicKey.toLatin1(), publicKey(99));
            QCOMPARE(region.endpointHost, QStringLiteral("192.0.2.10"));
            QCOMPARE(region.endpointPort, 51999);
        }

        const QByteArray session = newSession();
        const HttpResult result = send(url(), "POST", QStringLiteral("/api/vpn/devices"),
                                       deviceBody(QStringLiteral("nl"), publicKey(1)), sessionHeader(session));
        QCOMPARE(result.status, 201);
        const auto registration = wire::decode<DeviceRegistrationResponse>(result.body);
        QVERIFY2(registration, qPrintable(registration.error));
        const VpnDevice device = registration.value->device;
        QCOMPARE(device.peerActive, true);
        QCOMPARE(registration.value->region.publicKey.toLatin1(), publicKey(99));
        // Exactly one call, which names the device's IPv4 address as the peer's allowed range; the
        // IPv6 address is not passed on.
        QCOMPARE(
            fakeWgCalls(dir),
            QStringList { QStringLiteral("set wgsim0 peer %1 allowed-ips %2").arg(device.publicKey, device.ipv4Cidr) });

        QCOMPARE(
            send(url(), "DELETE", QStringLiteral("/api/vpn/devices/") + device.id, {}, sessionHeader(session)).status,
            200);
        // The delete adds exactly one call, and it has to name the key of the deleted device, or
        // the server would go on accepting it.
        QCOMPARE(fakeWgCalls(dir).size(), 2);
        QCOMPARE(fakeWgCalls(dir).last(), QStringLiteral("set wgsim0 peer %1 remove").arg(device.publicKey));
    }

    // If the peer cannot be set up, the device would have no working tunnel, so the whole
    // registration is refused with 503 and nothing is stored.
    void wireGuardFailureRefusesRegistration()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        m_sim = std::make_unique<SimulatorProcess>(wireGuardArguments(
            writeFakeWg(dir, 1, QStringLiteral("Unable to modify interface: Operation not permitted"))));
        QVERIFY(m_sim->isRunning());
        const QJsonObject account = m_sim->createAccount();
        const HttpResult result
            = send(url(), "POST", QStringLiteral("/api/vpn/devices"), deviceBody(QStringLiteral("sg"), publicKey(1)),
                   sessionHeader(account.value(QLatin1String("session_token")).toString().toLatin1()));
        QCOMPARE(result.status, 503);
        // Start and end of the message are checked separately, which leaves the text between them
        // open. The end must be the tool's own error without its line break, so that the cause
        // reaches the caller.
        QVERIFY2(result.detail().startsWith(QStringLiteral("Could not set up the VPN server: ")),
                 qPrintable(result.detail()));
        QVERIFY(result.detail().endsWith(QStringLiteral("Unable to modify interface: Operation not permitted")));
        QVERIFY(m_sim->devices(account.value(QLatin1String("account_number")).toString()).isEmpty());
        // One call means that a failing tool is not tried again.
        QCOMPARE(fakeWgCalls(dir).size(), 1);
    }

    // Each row breaks a single option. The last one gives the other WireGuard values correctly, so
    // the missing port is what it is refused for.
    void refusesBadOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("port not a number") << QStringList { "--port", "http" };
        QTest::newRow("host not an address") << QStringList { "--host", "localhost:80" };
        QTest::newRow("seed account too short") << QStringList { "--seed-account", "1234" };
        QTest::newRow("wg endpoint without port")
            << QStringList { "--wg-interface", "wg9",     "--wg-public-key", QString::fromLatin1(publicKey(1)),
                             "--wg-endpoint",  "10.0.0.1" };
    }
    void refusesBadOptions()
    {
        QFETCH(QStringList, arguments);
        PlainSimulator plain(arguments);
        // waitForFinished() returns false for a process that has already ended, which the
        // constructor of PlainSimulator often sees happen, so the state is tested first.
        QVERIFY(plain.m_process.state() == QProcess::NotRunning || plain.m_process.waitForFinished(20'000));
        // Bad options are told apart by exit code 2, an empty standard output and a message on
        // standard error. A script that waits for the "listening" line thus cannot mistake the
        // failure for a start.
        QCOMPARE(plain.m_process.exitCode(), 2);
        QVERIFY(plain.m_firstLine.isEmpty());
        QVERIFY(plain.m_process.readAllStandardError().startsWith("tarn-sim: "));
    }
};

// Gives the tests an application object with an event loop, which the network requests need,
// without requiring a display. The class with Q_OBJECT is defined in this source file, so its
// generated code has to be included after it.
QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
