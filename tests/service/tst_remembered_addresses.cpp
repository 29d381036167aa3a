/*
 * Runs a real client against a simulated service, and checks how it picks an address from what it
 * has stored, when it learns new ones and when it refuses to send. Most tests take the same path:
 * preset() plants a value in the settings file, client() opens that file and sets the lookup
 * route, settle() waits for the outcome. The simulator's request log and storedValue() then show
 * which way the request went and what was learnt. The text format and the two route functions are
 * checked by tables alone, without a client. The helpers read the temporary directory and the
 * simulator's port, so they work only once init() has made both.
 */
#include "KeychainStore.h"
#include "RememberedAddresses.h"
#include "ServiceRoute.h"
#include "Settle.h"
#include "SimulatorProcess.h"
#include "TarnApiClient.h"

#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Which address the client uses on which lookup route, what it remembers
// and when, and what it says when it has nothing to go by. The client runs
// against tarn-sim over plain HTTP on loopback, with a settings file of its
// own and the session's Secret Service (scripts/with-keyring.sh).
namespace {

using OptionalText = std::optional<QString>;
using Recall = AddressMemory::Recall;

// The tests read and write these two keys directly, not through AddressMemory, so they pin the key
// names and the stored text as well as the behaviour.
const QString serviceKey = QStringLiteral("tarn.serviceAddresses");
const QString endpointKey = QStringLiteral("tarn.endpointAddresses");

// The keychain belongs to the session, not to the temporary directory, so an account left out of
// this list would carry its value from one test into the next.
const char *const allAccounts[] = { KeychainStore::Account::sessionCookie,    KeychainStore::Account::sessionOrigin,
                                    KeychainStore::Account::accountTokenHint, KeychainStore::Account::wgPrivateKey,
                                    KeychainStore::Account::wgDeviceId,       KeychainStore::Account::wgRegionId };

void forgetKeychain()
{
    // Waits for each removal before the next begins, so none is still under way when the caller
    // goes on.
    for (const char *account : allAccounts)
        QCoro::waitFor(KeychainStore::remove(QString::fromLatin1(account)));
}

QString header(const QJsonObject &request, const char *name)
{
    // A missing header or an entry of another type gives an empty string, so the caller's
    // comparison fails with both texts shown. The lookup is case-sensitive; the tests ask for
    // "host" in lower case.
    return request.value(QLatin1String("headers")).toObject().value(QLatin1String(name)).toString();
}

QString endpointLine(const QByteArray &configuration)
{
    // Gives the first matching line with its "Endpoint = " prefix and without the line break, or a
    // null string when there is none.
    for (const QString &line : QString::fromUtf8(configuration).split(u'\n')) {
        if (line.startsWith(QStringLiteral("Endpoint = ")))
            return line;
    }
    return {};
}

QByteArray regionsWithEndpoint(const QString &host)
{
    // The reply holds one region, "sg", and %1 is its only place marker. The host goes in
    // unescaped, so it must not contain a quote or a backslash.
    return QStringLiteral(R"({"ok":true,"regions":[{"id":"sg","name":"Singapore","country_code":"SG",)"
                          R"("city":"Singapore","endpoint_host":"%1","endpoint_port":51820,)"
                          R"("public_key":"HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=","dns_servers":"10.64.0.1",)"
                          R"("status":"online","latency_hint_ms":11,"sort_order":1}]})")
        .arg(host)
        .toUtf8();
}

} // namespace

// addColumn() and QFETCH need these types known to Qt's meta-type system. The macro specialises a
// Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(LookupRoute)
Q_DECLARE_METATYPE(AddressMemory::Recall)

class TestRememberedAddresses : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> home;
    // Made anew for each data row, as is the directory, so a port or a settings path must not be
    // kept from one row to the next.
    std::unique_ptr<SimulatorProcess> sim;

    std::shared_ptr<QSettings> settings() const
    {
        // Each call gives a new object over the same file. Within one process, QSettings objects
        // on one file see each other's changes at once, which is how storedValue() notices what a
        // running client has just learnt.
        return std::make_shared<QSettings>(home->filePath(QStringLiteral("tarn.conf")), QSettings::IniFormat);
    }

    void preset(const QString &key, const QVariant &value) const
    {
        // The value goes in as it is, without passing the parser, so that damaged texts and wrong
        // types can be planted too.
        auto file = settings();
        file->setValue(key, value);
        // Writes the file now instead of leaving it to the object's destruction.
        file->sync();
    }

    QVariant storedValue(const QString &key) const { return settings()->value(key); }

    // The origin by a name that resolves.
    QString namedOrigin() const { return QStringLiteral("http://localhost:%1").arg(sim->port()); }
    // By a name that never resolves: only a remembered address reaches it.
    QString unresolvableOrigin() const { return QStringLiteral("http://tarn-service.invalid:%1").arg(sim->port()); }

    std::unique_ptr<TarnApiClient> client(LookupRoute route, const QStringList &letThrough = {},
                                          std::optional<QString> origin = {}) const
    {
        TarnApiClient::Options options;
        options.origin = origin.value_or(namedOrigin());
        // Set for the localhost clients too. It holds this simulator's port, so it has to be
        // worked out per client.
        options.allowedPlainHttpOrigin = unresolvableOrigin();
        options.homePath = home->path();
        options.settings = settings();
        auto made = std::make_unique<TarnApiClient>(options);
        // The route is set before the client is handed out, so no request of a test can leave
        // under the route a new client starts with.
        made->setLookupRoute(route, letThrough);
        return made;
    }

    // A real account at the simulator, signed in through the client.
    void signIn(TarnApiClient &api)
    {
        const QString number = sim->createAccount().value(QLatin1String("account_number")).toString();
        const auto login = settle(api.loginWithToken(number));
        // The message may be worked out even when the check passes, so the failure's text is read
        // only if there is a failure.
        QVERIFY2(!login.failure, login.failure ? qPrintable(login.failure->text) : "");
        // Drops the requests of the sign-in, so that what a test later finds in the log comes from
        // its own calls.
        sim->clearRequestLog();
    }

private slots:
    void init()
    {
        // Clears what an earlier run may have left behind if it ended before its cleanup().
        forgetKeychain();
        home = std::make_unique<QTemporaryDir>();
        sim = std::make_unique<SimulatorProcess>();
        // A failed check in init() makes Qt Test skip the test function, so no test runs against a
        // simulator that is not there.
        QVERIFY2(sim->isRunning(), "tarn-sim did not start");
    }

    void cleanup()
    {
        // The simulator stops before its neighbour, the directory, is deleted; the keychain is
        // emptied last so that nothing stays in the session after the final test.
        sim.reset();
        home.reset();
        forgetKeychain();
    }

    void grammar_data()
    {
        // Accepted rows must be written in exactly the form render() produces, because grammar()
        // compares the text after a round trip.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("one name, two addresses") << "api.tarn.example=192.0.2.10,2001:db8::10" << true;
        QTest::newRow("two names") << "a.example=192.0.2.1;b.example=198.51.100.2" << true;
        QTest::newRow("loopback") << "localhost=127.0.0.1,::1" << true;
        // An empty text is refused; it does not count as a book without names.
        QTest::newRow("empty") << "" << false;
        QTest::newRow("no addresses") << "a.example=" << false;
        QTest::newRow("no name") << "=192.0.2.1" << false;
        QTest::newRow("upper-case name") << "A.example=192.0.2.1" << false;
        QTest::newRow("name is an address") << "192.0.2.1=192.0.2.1" << false;
        QTest::newRow("label ends in a dash") << "a-.example=192.0.2.1" << false;
        QTest::newRow("not canonical (leading zero)") << "a.example=192.0.2.01" << false;
        QTest::newRow("not canonical (upper-case IPv6)") << "a.example=2001:DB8::1" << false;
        QTest::newRow("bracketed IPv6") << "a.example=[2001:db8::1]" << false;
        QTest::newRow("with a port") << "a.example=192.0.2.1:443" << false;
        // This row and the next two are well-formed addresses, but none of them names a single
        // host that could be connected to.
        QTest::newRow("unspecified") << "a.example=0.0.0.0" << false;
        QTest::newRow("multicast") << "a.example=ff02::1" << false;
        QTest::newRow("broadcast") << "a.example=255.255.255.255" << false;
        QTest::newRow("scoped") << "a.example=fe80::1%eth0" << false;
        // Duplicates make the text invalid; they are not merged, neither for an address nor, in
        // the next row, for a name.
        QTest::newRow("repeated address") << "a.example=192.0.2.1,192.0.2.1" << false;
        QTest::newRow("repeated name") << "a.example=192.0.2.1;a.example=192.0.2.2" << false;
        QTest::newRow("trailing separator") << "a.example=192.0.2.1;" << false;
        QTest::newRow("blank") << "a.example=192.0.2.1, 192.0.2.2" << false;
        // A regular expression that ends in $ can still match before a final line break; this row
        // catches that.
        QTest::newRow("line break") << "a.example=192.0.2.1\n" << false;
        // The nine addresses are valid and all different, so only their number can be the reason
        // for the refusal.
        QTest::newRow("nine addresses") << "a.example=192.0.2.1,192.0.2.2,192.0.2.3,192.0.2.4,192.0.2.5,192.0.2.6,"
                                           "192.0.2.7,192.0.2.8,192.0.2.9"
                                        << false;
    }

    void grammar()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        const auto book = RememberedAddresses::parse(text);
        QCOMPARE(book.has_value(), accepted);
        // Rendering must give back the input character for character, so neither the order of
        // names nor that of addresses may change on the way.
        if (book)
            QCOMPARE(RememberedAddresses::render(*book), text);
    }

    // Which way a request goes, by lookup route and what is remembered.
    void serviceRouteTable_data()
    {
        // The last two columns together tell three outcomes: an address means go there, no address
        // and not refused means go by name, no address and refused means send nothing.
        QTest::addColumn<LookupRoute>("route");
        QTest::addColumn<QString>("host");
        QTest::addColumn<Recall>("remembered");
        QTest::addColumn<QStringList>("letThrough");
        QTest::addColumn<OptionalText>("address");
        QTest::addColumn<bool>("refused");

        // The order matters: where nothing else decides, the rows expect the first address,
        // 192.0.2.10.
        const Recall two { { QStringLiteral("192.0.2.10"), QStringLiteral("2001:db8::10") }, false };
        const Recall none {};
        // Without addresses just like "none", but the flag marks a stored value that could not be
        // used, as opposed to nothing stored.
        const Recall unreadable { {}, true };
        const QString name = QStringLiteral("api.tarn.example");
        const auto by = [](const char *address) { return OptionalText(QString::fromLatin1(address)); };

        QTest::newRow("open: by name") << LookupRoute::Open << name << two << QStringList() << OptionalText() << false;
        QTest::newRow("tunnel: by name") << LookupRoute::Tunnel << name << two << QStringList() << OptionalText()
                                         << false;
        QTest::newRow("open, nothing remembered: by name")
            << LookupRoute::Open << name << none << QStringList() << OptionalText() << false;
        QTest::newRow("blocked: the first remembered")
            << LookupRoute::Blocked << name << two << QStringList() << by("192.0.2.10") << false;
        QTest::newRow("blocked: the one the helper lets through")
            << LookupRoute::Blocked << name << two << QStringList { QStringLiteral("2001:db8:0::10") }
            << by("2001:db8::10") << false;
        // With no address in common, the choice falls back to the first remembered one and is not
        // a refusal.
        QTest::newRow("blocked: the helper lets through none remembered")
            << LookupRoute::Blocked << name << two << QStringList { QStringLiteral("198.51.100.1") } << by("192.0.2.10")
            << false;
        QTest::newRow("blocked, nothing remembered: refused")
            << LookupRoute::Blocked << name << none << QStringList { QStringLiteral("192.0.2.10") } << OptionalText()
            << true;
        QTest::newRow("blocked, remembered value unreadable: refused")
            << LookupRoute::Blocked << name << unreadable << QStringList() << OptionalText() << true;
        // Before the first look a remembered address is preferred as it is behind the block, but
        // in the next two rows its absence leads to the name instead of a refusal.
        QTest::newRow("before the first look: the remembered")
            << LookupRoute::Unknown << name << two << QStringList() << by("192.0.2.10") << false;
        QTest::newRow("before the first look, nothing remembered: by name")
            << LookupRoute::Unknown << name << none << QStringList() << OptionalText() << false;
        QTest::newRow("before the first look, unreadable: by name")
            << LookupRoute::Unknown << name << unreadable << QStringList() << OptionalText() << false;
        // An origin that is already an address needs no lookup, so having nothing remembered does
        // not matter, even behind the block.
        QTest::newRow("blocked, origin is an address: as it is")
            << LookupRoute::Blocked << QStringLiteral("192.0.2.77") << none << QStringList() << OptionalText() << false;
    }

    void serviceRouteTable()
    {
        QFETCH(LookupRoute, route);
        QFETCH(QString, host);
        QFETCH(Recall, remembered);
        QFETCH(QStringList, letThrough);
        QFETCH(OptionalText, address);
        QFETCH(bool, refused);
        const ServiceRoute chosen = chooseServiceRoute(route, host, remembered, letThrough);
        QCOMPARE(chosen.address, address);
        // Only whether there is a refusal is checked here; its wording is checked in
        // blockedWithoutAddressRefuses().
        QCOMPARE(chosen.refusal.has_value(), refused);
    }

    void endpointTable_data()
    {
        QTest::addColumn<LookupRoute>("route");
        QTest::addColumn<QString>("host");
        QTest::addColumn<Recall>("remembered");
        QTest::addColumn<OptionalText>("address");
        // There is no column for a refusal: an endpoint without a usable address falls back to its
        // name, where the service route would refuse.
        const Recall known { { QStringLiteral("203.0.113.5") }, false };
        const QString name = QStringLiteral("sg-01.tarn.example");
        QTest::newRow("open: the name") << LookupRoute::Open << name << known << OptionalText();
        QTest::newRow("tunnel: the name") << LookupRoute::Tunnel << name << known << OptionalText();
        QTest::newRow("blocked: the remembered address")
            << LookupRoute::Blocked << name << known << OptionalText(QStringLiteral("203.0.113.5"));
        // Differs from the service route, which already uses the remembered address at this point;
        // for endpoints only Blocked does.
        QTest::newRow("before the first look: the name") << LookupRoute::Unknown << name << known << OptionalText();
        QTest::newRow("blocked, never seen: the name, for the helper to look up")
            << LookupRoute::Blocked << name << Recall {} << OptionalText();
        QTest::newRow("blocked, unreadable: the name")
            << LookupRoute::Blocked << name << Recall { {}, true } << OptionalText();
    }

    void endpointTable()
    {
        QFETCH(LookupRoute, route);
        QFETCH(QString, host);
        QFETCH(Recall, remembered);
        QFETCH(OptionalText, address);
        QCOMPARE(endpointAddressBehindBlock(route, host, remembered), address);
    }

    // What one run learnt, the next one reads from the settings file.
    void keptAcrossRestarts()
    {
        {
            // The inner block ends this object's life before the second one opens, as the end of a
            // process would, so the second has only the settings to go by.
            AddressMemory memory(settings());
            memory.remember(AddressMemory::Kind::Service, QStringLiteral("API.tarn.example"),
                            { QHostAddress(QStringLiteral("192.0.2.10")), QHostAddress(QStringLiteral("2001:db8::10")),
                              QHostAddress(QStringLiteral("224.0.0.1")) });
            memory.remember(AddressMemory::Kind::Endpoint, QStringLiteral("sg-01.tarn.example"),
                            { QHostAddress(QStringLiteral("203.0.113.5")) });
            // A second name under the same kind must be added beside sg-01 and not replace it;
            // both are recalled below.
            memory.remember(AddressMemory::Kind::Endpoint, QStringLiteral("de-01.tarn.example"),
                            { QHostAddress(QStringLiteral("203.0.113.6")) });
            // A name the service sent that the book cannot hold costs the others nothing.
            memory.remember(AddressMemory::Kind::Endpoint, QStringLiteral("bad_name.tarn.example"),
                            { QHostAddress(QStringLiteral("203.0.113.7")) });
        }
        QCOMPARE(storedValue(serviceKey).toString(), QStringLiteral("api.tarn.example=192.0.2.10,2001:db8::10"));
        const AddressMemory later(settings());
        QCOMPARE(later.recall(AddressMemory::Kind::Service, QStringLiteral("api.tarn.example")).addresses,
                 (QStringList { QStringLiteral("192.0.2.10"), QStringLiteral("2001:db8::10") }));
        QCOMPARE(later.recall(AddressMemory::Kind::Endpoint, QStringLiteral("sg-01.tarn.example")).addresses,
                 QStringList { QStringLiteral("203.0.113.5") });
        QCOMPARE(later.recall(AddressMemory::Kind::Endpoint, QStringLiteral("de-01.tarn.example")).addresses,
                 QStringList { QStringLiteral("203.0.113.6") });
    }

    // A damaged value is set aside whole, not partly used, and a lookup made
    // while safe writes a sound one over it.
    void damagedValueRefusedWhole_data()
    {
        // The column is a QVariant so that values other than text can be planted.
        QTest::addColumn<QVariant>("stored");
        QTest::newRow("one bad address among good ones")
            << QVariant(QStringLiteral("api.tarn.example=192.0.2.10,192.0.2.999"));
        QTest::newRow("a control character") << QVariant(QStringLiteral("api.tarn.example=192.0.2.10\x01"));
        // QSettings reads an INI value with an unquoted comma back as a list, so this can come
        // from editing the file by hand. It has two items because QVariant would turn a list of
        // one into plain text.
        QTest::newRow("a list instead of a text")
            << QVariant(QStringList { QStringLiteral("api.tarn.example=192.0.2.10"), QStringLiteral("x") });
        // Read as text this would be "42", which has no name=address form, so it is refused
        // whichever type it comes back as.
        QTest::newRow("a number") << QVariant(42);
    }

    void damagedValueRefusedWhole()
    {
        QFETCH(QVariant, stored);
        preset(serviceKey, stored);
        AddressMemory memory(settings());
        const Recall recall = memory.recall(AddressMemory::Kind::Service, QStringLiteral("api.tarn.example"));
        QVERIFY(recall.unreadable);
        QVERIFY(recall.addresses.isEmpty());

        memory.remember(AddressMemory::Kind::Service, QStringLiteral("api.tarn.example"),
                        { QHostAddress(QStringLiteral("192.0.2.11")) });
        QCOMPARE(memory.recall(AddressMemory::Kind::Service, QStringLiteral("api.tarn.example")).addresses,
                 QStringList { QStringLiteral("192.0.2.11") });
    }

    // Behind the block (or before the first look) the request goes to the
    // remembered address, carrying the origin's name in its Host header.
    void blockedGoesByRememberedAddress_data()
    {
        QTest::addColumn<LookupRoute>("route");
        QTest::newRow("blocked") << LookupRoute::Blocked;
        QTest::newRow("before the first look") << LookupRoute::Unknown;
    }

    void blockedGoesByRememberedAddress()
    {
        QFETCH(LookupRoute, route);
        const QString remembered = QStringLiteral("tarn-service.invalid=::1,127.0.0.1");
        preset(serviceKey, remembered);
        // Names under .invalid are reserved not to resolve, so a reply at all shows that the
        // remembered address was used.
        const auto api = client(route, { QStringLiteral("127.0.0.1") }, unresolvableOrigin());
        const auto regions = settle(api->fetchRegions());
        QVERIFY2(regions.value, regions.failure ? qPrintable(regions.failure->text) : "");
        const QJsonArray sent = sim->requestsTo(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(header(sent.first().toObject(), "host"), QStringLiteral("tarn-service.invalid:%1").arg(sim->port()));
        // Nothing was looked up, so nothing was learnt.
        QCOMPARE(storedValue(serviceKey).toString(), remembered);
    }

    // The origin's own redirects name the origin: they are followed to the
    // same address, under the same name; another name is not followed.
    void redirectsStayOnTheAddress_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("followed");
        // Qt Test fills the table before init() starts the simulator for the row, so the port is
        // left as %1 and put in by the test.
        QTest::newRow("the origin, absolute") << "http://tarn-service.invalid:%1/api/vpn/regions-moved" << true;
        QTest::newRow("relative") << "/api/vpn/regions-moved" << true;
        QTest::newRow("another name") << "http://elsewhere.invalid:%1/api/vpn/regions-moved" << false;
    }

    void redirectsStayOnTheAddress()
    {
        QFETCH(QString, location);
        QFETCH(bool, followed);
        preset(serviceKey, QStringLiteral("tarn-service.invalid=127.0.0.1"));
        // The relative row has no place marker, and arg() would log a warning about that.
        const QString target = location.contains(u'%') ? location.arg(sim->port()) : location;
        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 302, QByteArray(),
                        { { QByteArrayLiteral("Location"), target.toUtf8() } });
        // Queued for the row that must not be followed as well, so a client that did send the
        // second request to the held address would get a normal reply and fail the checks below.
        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions-moved"), 200,
                        regionsWithEndpoint(QStringLiteral("sg-01.tarn.example")));
        const auto api = client(LookupRoute::Blocked, {}, unresolvableOrigin());
        const auto regions = settle(api->fetchRegions());
        const QJsonArray moved = sim->requestsTo(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions-moved"));
        if (!followed) {
            QVERIFY(regions.failure);
            QCOMPARE(regions.failure->text, QStringLiteral("The service redirected to another address; not followed."));
            QCOMPARE(moved.size(), 0);
            return;
        }
        QVERIFY2(regions.value, regions.failure ? qPrintable(regions.failure->text) : "");
        QCOMPARE(moved.size(), 1);
        QCOMPARE(header(moved.first().toObject(), "host"), QStringLiteral("tarn-service.invalid:%1").arg(sim->port()));
    }

    // Nothing to go by behind the block: a refusal that says why, nothing sent.
    void blockedWithoutAddressRefuses_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("because");
        QTest::newRow("never looked up") << QVariant() << "not known yet, and no name lookup leaves";
        // The stored text is sound but does not hold "localhost", the name of the origin used
        // here, so the reason is the same as with nothing stored.
        QTest::newRow("another name only")
            << QVariant(QStringLiteral("api.tarn.example=192.0.2.10")) << "not known yet, and no name lookup leaves";
        QTest::newRow("damaged") << QVariant(QStringLiteral("localhost=127.0.0.1,banana"))
                                 << "could not be read and were set aside";
    }

    void blockedWithoutAddressRefuses()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, because);
        // An invalid QVariant stands for a key that is absent; storing it would create the key.
        if (stored.isValid())
            preset(serviceKey, stored);
        // The origin is localhost, which does resolve, so it is the route and not a failed lookup
        // that stops the request.
        const auto api = client(LookupRoute::Blocked);
        const auto regions = settle(api->fetchRegions());
        QVERIFY(regions.failure);
        QCOMPARE(regions.failure->kind, std::optional(TarnApiError::Kind::Refused));
        QVERIFY2(regions.failure->text.contains(because), qPrintable(regions.failure->text));
        QVERIFY(regions.failure->text.endsWith(u'.'));
        QCOMPARE(sim->requestLog().size(), 0);
    }

    // Once lookups are safe again, the first request learns the service's
    // addresses anew, and the block then goes by what was learnt.
    void refreshedWhenSafeAgain_data()
    {
        QTest::addColumn<LookupRoute>("safeRoute");
        QTest::newRow("block lifted") << LookupRoute::Open;
        QTest::newRow("tunnel up") << LookupRoute::Tunnel;
    }

    void refreshedWhenSafeAgain()
    {
        QFETCH(LookupRoute, safeRoute);
        const auto api = client(LookupRoute::Open);
        QVERIFY(settle(api->fetchRegions()).value);
        // Learning goes on after the reply, so it has to be waited for. Otherwise a late result of
        // this first lookup could overwrite the stale value planted next, and the test would pass
        // without a second lookup.
        QTRY_VERIFY(storedValue(serviceKey).isValid());
        // What was learnt then has gone stale by the time the block ends.
        preset(serviceKey, QStringLiteral("localhost=192.0.2.1"));
        // No request is made while blocked: the two changes of route must be enough for the next
        // fetch to look the name up again.
        api->setLookupRoute(LookupRoute::Blocked, { QStringLiteral("127.0.0.1") });
        api->setLookupRoute(safeRoute);

        const auto safe = settle(api->fetchRegions());
        QVERIFY2(safe.value, safe.failure ? qPrintable(safe.failure->text) : "");
        // Looked up alongside the request, which goes by name meanwhile.
        QTRY_VERIFY(storedValue(serviceKey).toString() != QStringLiteral("localhost=192.0.2.1"));
        const auto learnt = RememberedAddresses::parse(storedValue(serviceKey).toString());
        QVERIFY(learnt);
        const QStringList addresses = learnt->value(QStringLiteral("localhost"));
        // Looks for one address instead of comparing the list, because localhost may resolve to
        // ::1 as well.
        QVERIFY2(addresses.contains(QStringLiteral("127.0.0.1")), qPrintable(addresses.join(u',')));
        // The stale address must be replaced by the new result, not kept beside it.
        QVERIFY(!addresses.contains(QStringLiteral("192.0.2.1")));

        api->setLookupRoute(LookupRoute::Blocked, { QStringLiteral("127.0.0.1") });
        sim->clearRequestLog();
        const auto blocked = settle(api->fetchRegions());
        QVERIFY2(blocked.value, blocked.failure ? qPrintable(blocked.failure->text) : "");
        QCOMPARE(sim->requestLog().size(), 1);
    }

    // The regions' servers are learnt from a list fetched while safe, and
    // never while blocked.
    void endpointsLearntWhileSafe_data()
    {
        QTest::addColumn<LookupRoute>("route");
        QTest::addColumn<bool>("learnt");
        QTest::newRow("open") << LookupRoute::Open << true;
        QTest::newRow("tunnel") << LookupRoute::Tunnel << true;
        QTest::newRow("blocked") << LookupRoute::Blocked << false;
        QTest::newRow("before the first look") << LookupRoute::Unknown << false;
    }

    void endpointsLearntWhileSafe()
    {
        QFETCH(LookupRoute, route);
        QFETCH(bool, learnt);
        // Gives the blocked row an address for the service; without it the fetch would be refused
        // and no list would arrive to learn from.
        preset(serviceKey, QStringLiteral("localhost=127.0.0.1"));
        const auto api = client(route);
        // The region's server is called localhost, so looking it up needs no outside name server.
        sim->queueReply(QStringLiteral("GET"), QStringLiteral("/api/vpn/regions"), 200,
                        regionsWithEndpoint(QStringLiteral("localhost")));
        const auto regions = settle(api->fetchRegions());
        QVERIFY2(regions.value, regions.failure ? qPrintable(regions.failure->text) : "");
        QCOMPARE(regions.value->first().endpointHost, QStringLiteral("localhost"));
        // The list is back before its servers are; the lookups start with the reply.
        if (learnt) {
            QTRY_VERIFY(storedValue(endpointKey).toString().startsWith(QStringLiteral("localhost=")));
            QVERIFY(storedValue(endpointKey).toString().contains(QStringLiteral("127.0.0.1")));
        } else {
            // A lookup that must not happen gives no signal to wait for, so it gets 200 ms to show
            // itself before the key is checked to be absent.
            QTest::qWait(200);
            QVERIFY(!storedValue(endpointKey).isValid());
        }
    }

    // A connect from behind the block hands the helper the server's
    // remembered address as the endpoint; the reply keeps the name for the panel.
    void registrationBehindBlockNamesRememberedEndpoint_data()
    {
        QTest::addColumn<LookupRoute>("route");
        QTest::addColumn<QVariant>("endpoints");
        QTest::addColumn<QString>("expected");
        const QVariant known(QStringLiteral("sg-01.tarn.example=203.0.113.5,2001:db8::5"));
        // Blocked, the service is reached by address; with the tunnel up, by name.
        QTest::newRow("blocked, remembered") << LookupRoute::Blocked << known << "Endpoint = 203.0.113.5:51820";
        QTest::newRow("blocked, never seen")
            << LookupRoute::Blocked << QVariant() << "Endpoint = sg-01.tarn.example:51820";
        // Only the endpoint value is damaged, so the service is still reached by its own
        // remembered address, and the endpoint is treated as if it had not been seen.
        QTest::newRow("blocked, damaged") << LookupRoute::Blocked << QVariant(QStringLiteral("sg-01.tarn.example=x"))
                                          << "Endpoint = sg-01.tarn.example:51820";
        QTest::newRow("tunnel up, remembered") << LookupRoute::Tunnel << known << "Endpoint = sg-01.tarn.example:51820";
    }

    void registrationBehindBlockNamesRememberedEndpoint()
    {
        QFETCH(LookupRoute, route);
        QFETCH(QVariant, endpoints);
        QFETCH(QString, expected);
        // In the blocked rows the sign-in and the registration both depend on this address, since
        // the origin's name does not resolve.
        preset(serviceKey, QStringLiteral("tarn-service.invalid=127.0.0.1"));
        if (endpoints.isValid())
            preset(endpointKey, endpoints);
        // With the tunnel up the request goes by name, so that row needs an origin that resolves.
        const auto api = client(route, {}, route == LookupRoute::Blocked ? unresolvableOrigin() : namedOrigin());
        signIn(*api);
        const auto registration = settle(api->registerDevice(QStringLiteral("sg"), std::nullopt));
        QVERIFY2(registration.value, registration.failure ? qPrintable(registration.failure->text) : "");
        QCOMPARE(registration.value->response.region.endpointHost, QStringLiteral("sg-01.tarn.example"));
        // The address appears only in the WireGuard configuration; the line above checks that the
        // reply's region still has the name.
        QCOMPARE(endpointLine(registration.value->wgQuickConfiguration), expected);
    }
};

// Runs the tests under a QCoreApplication, which gives the event loop that network replies and
// QCoro::waitFor() need, without a display.
QTEST_GUILESS_MAIN(TestRememberedAddresses)
#include "tst_remembered_addresses.moc"
