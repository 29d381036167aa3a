// Leaks for real, inside the world of scripts/e2e-world.sh, as root. Each
// resolvconf provider a machine can have (openresolv, Debian's resolvconf,
// systemd-resolved, unpacked from their packages by resolver-stacks.sh) is
// laid over the system's folders in this process's own mount namespace, with
// a writable layer over /etc. The server side holds two recording DNS
// servers: the LAN's on 10.99.0.1 and the tunnel's on 10.64.0.1, each
// answering with an address of its own. A lookup through the system's
// resolver (getent) shows which one answered; the LAN's list shows any query
// that left outside the tunnel.

#include "HelperProtocol.h"
#include "LeakCheckModel.h"
#include "RecordingDns.h"
#include "ResolverStack.h"
#include "RootSandbox.h"
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "TestSupport.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QUdpSocket>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <net/if.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace leaksworld;
using testsupport::waitUntil;

namespace {

const QString seededAccount = QStringLiteral("4929301758836401");
const QString tarnctl = QStringLiteral(TARNCTL);
const QString tunnel = QStringLiteral("tarn0");
const QHostAddress lanDns(QStringLiteral("10.99.0.1"));
const QHostAddress tunnelDns(QStringLiteral("10.64.0.1"));
// What each server answers for every name it is asked.
const QString lanAnswer = QStringLiteral("192.0.2.99");
const QString tunnelAnswer = QStringLiteral("192.0.2.64");
// Where this process keeps its layers; /run is private to it.
const QString layers = QStringLiteral("/run/tarn-leaks");

QString g_skipReason;

QString stacksDirectory()
{
    return qEnvironmentVariable("TARN_RESOLVER_STACKS");
}

bool hasResolvconf()
{
    for (const std::string_view folder : tarn::helper::systemToolDirectories) {
        if (::access((std::string(folder) + "/resolvconf").c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// Before QCoreApplication, while the process has one thread.
QString prepareProcess()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for the world's network and mount namespaces");
    if (qEnvironmentVariable("TARN_WORLD") != QStringLiteral("1"))
        return QStringLiteral("runs only inside scripts/e2e-world.sh");
    for (const char *tool : { "wg", "wg-quick", "wireguard-go", "ip", "nsenter", "getent", "dbus-daemon" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), { "/usr/sbin", "/usr/bin", "/sbin", "/bin" })
                .isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    }
    // Root inside a user namespace cannot give the stacks' daemons users of their own.
    QFile uidMap(QStringLiteral("/proc/self/uid_map"));
    if (!uidMap.open(QIODevice::ReadOnly) || uidMap.readAll().simplified() != "0 0 4294967295")
        return QStringLiteral("needs root on the machine, not only inside a user namespace");
    if (!QFileInfo::exists(stacksDirectory() + QStringLiteral("/ready")))
        return QStringLiteral("the resolver packages are not unpacked (tests/tools/e2e/resolver-stacks.sh)");
    if (QString problem = rootsandbox::enter(rootsandbox::Network::shared); !problem.isEmpty())
        return problem;
    // The world's recording resolvconf goes: each case lays the stack it needs.
    ::umount2("/usr/sbin", MNT_DETACH);
    if (hasResolvconf())
        return QStringLiteral("this machine has a resolvconf of its own, which the stacks cannot be tested beside");
    QDir().mkpath(layers);
    return QString();
}

QString freshName()
{
    static int counter = 0;
    return QStringLiteral("n%1-%2.leaks.test").arg(++counter).arg(QCoreApplication::applicationPid());
}

// The address the system's resolver gives for a name, or what went wrong.
QString lookUp(const QString &name)
{
    const Run found = run({ "getent", "ahostsv4", name });
    if (found.exitCode != 0)
        return QStringLiteral("(no answer, status %1)").arg(found.exitCode);
    return found.out.section(u' ', 0, 0).trimmed();
}

bool interfacePresent(const QString &name)
{
    return ::if_nametoindex(QFile::encodeName(name).constData()) != 0;
}

// What a failed connect must leave exactly as it was.
QString networkState()
{
    QString state;
    for (const QStringList &command : { QStringList { "ip", "-4", "rule" }, QStringList { "ip", "-6", "rule" },
                                        QStringList { "ip", "-4", "route", "show", "table", "all" },
                                        QStringList { "ip", "-6", "route", "show", "table", "all" },
                                        QStringList { "ip", "-o", "link" }, QStringList { "nft", "list", "ruleset" } })
        state += run(command).out;
    QFile resolvConf(QStringLiteral("/etc/resolv.conf"));
    if (resolvConf.open(QIODevice::ReadOnly))
        state += QString::fromUtf8(resolvConf.readAll());
    return state;
}

// The lines only one of two states has, each marked with the state's sign.
QString lineChanges(const QString &before, const QString &after)
{
    const QStringList was = before.split(u'\n');
    const QStringList is = after.split(u'\n');
    QString changes;
    for (const QString &line : was) {
        if (!is.contains(line))
            changes += QStringLiteral("- ") + line + u'\n';
    }
    for (const QString &line : is) {
        if (!was.contains(line))
            changes += QStringLiteral("+ ") + line + u'\n';
    }
    return changes;
}

// What `tarnctl check --json` found: each check's key and result.
struct CheckOutcome {
    int exitCode = -1;
    QMap<QString, QString> results;
    QMap<QString, QString> details;
    QString printed;
};

CheckOutcome checkForLeaks()
{
    const Run checked = run({ tarnctl, QStringLiteral("check"), QStringLiteral("--json") });
    CheckOutcome outcome;
    outcome.exitCode = checked.exitCode;
    outcome.printed = checked.out + checked.err;
    const QJsonObject object = QJsonDocument::fromJson(checked.out.toUtf8()).object();
    const QJsonArray checks = object.value(QStringLiteral("checks")).toArray();
    for (const auto &entry : checks) {
        const QJsonObject check = entry.toObject();
        outcome.results.insert(check.value(QStringLiteral("key")).toString(),
                               check.value(QStringLiteral("result")).toString());
        outcome.details.insert(check.value(QStringLiteral("key")).toString(),
                               check.value(QStringLiteral("detail")).toString());
    }
    return outcome;
}

// Every check passes, but the kill switch's, which is off here.
QMap<QString, QString> allPassing()
{
    return { { "routes", "pass" },      { "dns-servers", "pass" }, { "dns-lookup", "pass" },
             { "kill-switch", "skip" }, { "addresses", "pass" },   { "lan-drop", "pass" } };
}

// A DNS question for the name, type A, as any program would send it.
QByteArray dnsQuery(const QString &name)
{
    QByteArray query = QByteArray::fromHex("424201000001000000000000");
    for (const QString &label : name.split(u'.'))
        query += char(label.size()) + label.toLatin1();
    return query + QByteArray::fromHex("0000010001");
}

bool isCheckLookup(const QString &name)
{
    return name.startsWith(QLatin1String("check-")) && name.contains(QLatin1String(".leak-check."));
}

} // namespace

class TestLeaksWorld : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void withoutResolvconfNothingChanges();
    void dnsStaysInTheTunnel_data();
    void dnsStaysInTheTunnel();
    void lanCannotReachTheTunnelAddress_data();
    void lanCannotReachTheTunnelAddress();
    void debianResolvconfNeverFallsBackToTheLan_data();
    void debianResolvconfNeverFallsBackToTheLan();
    void checkSeesLeaks_data();
    void checkSeesLeaks();
    void lockedDownResolvedAsksNobody();
    void deletedTunnelLeavesNothing_data();
    void deletedTunnelLeavesNothing();

private:
    Run connectTunnel() { return run({ tarnctl, QStringLiteral("connect"), QStringLiteral("sg") }); }

    RecordingDns m_lan { lanAnswer };
    RecordingDns m_tunnel { tunnelAnswer };
    ResolverStack m_stack { layers, stacksDirectory() };
};

void TestLeaksWorld::initTestCase()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("leaks world test skipped: ") + g_skipReason));
    QVERIFY2(m_lan.listen(lanDns), "cannot listen on the LAN's DNS address");
    QVERIFY2(m_tunnel.listen(tunnelDns), "cannot listen on the tunnel's DNS address");
    const Run login = run({ tarnctl, QStringLiteral("login") }, seededAccount.toLatin1() + '\n');
    QVERIFY2(login.exitCode == 0, qPrintable(login.out + login.err));
}

void TestLeaksWorld::init()
{
    m_lan.names.clear();
    m_tunnel.names.clear();
    m_tunnel.silent = false;
}

void TestLeaksWorld::cleanup()
{
    // A failed case must not leave the tunnel up (or the block) for the next one.
    if (interfacePresent(tunnel))
        run({ tarnctl, QStringLiteral("disconnect") });
    if (QFileInfo::exists(QStringLiteral("/var/lib/tarn/lockdown")))
        run({ tarnctl, QStringLiteral("lockdown"), QStringLiteral("off") });
    run({ tarnctl, QStringLiteral("kill-switch"), QStringLiteral("off") });
    QDir(QStringLiteral("/etc/tarn")).removeRecursively();
    m_stack.close();
}

void TestLeaksWorld::withoutResolvconfNothingChanges()
{
    const QString laid = m_stack.lay(QString());
    QVERIFY2(laid.isEmpty(), qPrintable(laid));
    QVERIFY(!hasResolvconf());
    const QString before = networkState();

    const Run connected = connectTunnel();
    QCOMPARE(connected.exitCode, 1);
    QVERIFY2(connected.err.contains(QLatin1String(tarn::helper::noResolvconfMessage.data(),
                                                  qsizetype(tarn::helper::noResolvconfMessage.size()))),
             qPrintable(connected.err));
    QVERIFY(!interfacePresent(tunnel));
    QCOMPARE(networkState(), before);
}

void TestLeaksWorld::dnsStaysInTheTunnel_data()
{
    QTest::addColumn<QString>("stack");
    // What tarnctl check says of the DNS servers in use.
    QTest::addColumn<QString>("checkedServers");
    QTest::newRow("openresolv") << QStringLiteral("openresolv") << QStringLiteral("pass");
    // It has no exclusive mode: the LAN's server stays listed after the
    // tunnel's, but the helper's guard rejects DNS outside the tunnel, so the
    // C library's fallback to it fails at once instead of leaking.
    QTest::newRow("Debian's resolvconf") << QStringLiteral("resolvconf") << QStringLiteral("pass");
    QTest::newRow("systemd-resolved") << QStringLiteral("systemd-resolved") << QStringLiteral("pass");
}

void TestLeaksWorld::dnsStaysInTheTunnel()
{
    QFETCH(QString, stack);
    QFETCH(QString, checkedServers);
    const QString laid = m_stack.lay(stack);
    QVERIFY2(laid.isEmpty(), qPrintable(laid));
    // In use before the tunnel: systemd-resolved shows a link's current
    // server only once it has asked one.
    QCOMPARE(lookUp(freshName()), lanAnswer);
    const QByteArray before = m_stack.state();

    const Run connected = connectTunnel();
    QVERIFY2(connected.exitCode == 0, qPrintable(connected.out + connected.err + m_stack.log()));
    const qsizetype lanBefore = m_lan.names.size();
    QStringList asked;
    for (int i = 0; i < 3; ++i) {
        asked.append(freshName());
        QCOMPARE(lookUp(asked.last()), tunnelAnswer);
    }
    for (const QString &name : asked)
        QVERIFY2(m_tunnel.names.contains(name), qPrintable(name));
    const CheckOutcome checked = checkForLeaks();
    QMap<QString, QString> expected = allPassing();
    expected[QStringLiteral("dns-servers")] = checkedServers;
    QVERIFY2(checked.results == expected, qPrintable(checked.printed));
    QCOMPARE(checked.exitCode, checkedServers == QLatin1String("pass") ? 0 : 1);
    // The check's own lookup went to the tunnel's server.
    QVERIFY2(std::any_of(m_tunnel.names.begin(), m_tunnel.names.end(), isCheckLookup),
             qPrintable(m_tunnel.names.join(u' ')));
    const QStringList seenOnLan = m_lan.names.mid(lanBefore);
    qInfo("%s: while connected the LAN's DNS server saw %lld queries%s%s", qPrintable(stack),
          static_cast<long long>(seenOnLan.size()), seenOnLan.isEmpty() ? "" : ": ",
          qPrintable(seenOnLan.join(QStringLiteral(", "))));
    QVERIFY2(seenOnLan.isEmpty(), qPrintable(seenOnLan.join(u' ')));

    const Run disconnected = run({ tarnctl, QStringLiteral("disconnect") });
    QVERIFY2(disconnected.exitCode == 0, qPrintable(disconnected.out + disconnected.err));
    QCOMPARE(m_stack.state(), before);
    QCOMPARE(lookUp(freshName()), lanAnswer);
}

void TestLeaksWorld::lanCannotReachTheTunnelAddress_data()
{
    QTest::addColumn<QString>("family");
    // The veth's addresses, then the server's own inside the tunnel, which
    // the IPv4 world has already.
    QTest::addColumn<QStringList>("setUp");
    QTest::addColumn<QString>("clientVeth");
    QTest::newRow("IPv4") << QStringLiteral("-4") << QStringList() << QStringLiteral("10.99.0.2");
    QTest::newRow("IPv6") << QStringLiteral("-6")
                          << QStringList { "address add fd99::1/64 dev tvs nodad",
                                           "address add fd00:64::1/128 dev wgsrv", "route add fd00:64::/32 dev wgsrv" }
                          << QStringLiteral("fd99::2");
}

void TestLeaksWorld::lanCannotReachTheTunnelAddress()
{
    QFETCH(QString, family);
    QFETCH(QStringList, setUp);
    QFETCH(QString, clientVeth);
    const auto undo = qScopeGuard([&] {
        for (auto step = setUp.crbegin(); step != setUp.crend(); ++step)
            onServer(QStringList { "ip", family }
                     + QString(*step).replace(QLatin1String(" add "), QLatin1String(" del ")).split(u' '));
        if (family == QLatin1String("-6"))
            run({ "ip", "-6", "address", "del", "fd99::2/64", "dev", "tvc" });
    });
    for (const QString &step : setUp) {
        const Run done = onServer(QStringList { "ip", family } + step.split(u' '));
        QVERIFY2(done.exitCode == 0, qPrintable(step + u' ' + done.err));
    }
    if (family == QLatin1String("-6")) {
        const Run veth = run({ "ip", "-6", "address", "add", "fd99::2/64", "dev", "tvc", "nodad" });
        QVERIFY2(veth.exitCode == 0, qPrintable(veth.err));
    }

    const QString laid = m_stack.lay(QStringLiteral("openresolv"));
    QVERIFY2(laid.isEmpty(), qPrintable(laid));
    const Run connected = connectTunnel();
    QVERIFY2(connected.exitCode == 0, qPrintable(connected.out + connected.err));
    const QString address = run({ "ip", family, "-o", "address", "show", "dev", tunnel, "scope", "global" })
                                .out.section(u' ', 3, 3, QString::SectionSkipEmpty);
    const QHostAddress inside(address.section(u'/', 0, 0));
    QVERIFY2(!inside.isNull(), qPrintable(address));
    if (family == QLatin1String("-6")) {
        // The simulator makes the server route only the device's IPv4 address to it.
        const QString key = run({ "wg", "show", tunnel, "public-key" }).out.trimmed();
        const QString both = run({ "ip", "-4", "-o", "address", "show", "dev", tunnel })
                                 .out.section(u' ', 3, 3, QString::SectionSkipEmpty)
            + u',' + inside.toString() + QStringLiteral("/128");
        const Run allowed = run({ "nsenter", "--target", qEnvironmentVariable("TARN_WORLD_SERVER_PID"), "--net",
                                  "--mount", "--", "wg", "set", "wgsrv", "peer", key, "allowed-ips", both });
        QVERIFY2(allowed.exitCode == 0, qPrintable(allowed.err));
    }

    QUdpSocket listener;
    QVERIFY(listener.bind(QHostAddress::Any, 40404));
    QStringList received;
    connect(&listener, &QUdpSocket::readyRead, this, [&] {
        while (listener.hasPendingDatagrams()) {
            QByteArray datagram(int(listener.pendingDatagramSize()), '\0');
            listener.readDatagram(datagram.data(), datagram.size());
            received.append(QString::fromLatin1(datagram));
        }
    });
    QUdpSocket sender;
    const auto sendFromServer = [&](const QByteArray &text) {
        return inNamespace(serverNamespace(), [&] { sender.writeDatagram(text, inside, 40404); });
    };

    // Through the tunnel it arrives: the listener hears what it should.
    QVERIFY(sendFromServer("through the tunnel"));
    QVERIFY2(waitUntil([&] { return received.contains(QStringLiteral("through the tunnel")); }, 10000),
             qPrintable(received.join(u' ')));

    // The LAN side sends to the same address over the veth.
    const QString host
        = inside.toString() + (family == QLatin1String("-6") ? QStringLiteral("/128") : QStringLiteral("/32"));
    const Run routed = onServer({ "ip", family, "route", "add", host, "via", clientVeth, "dev", "tvs" });
    QVERIFY2(routed.exitCode == 0, qPrintable(routed.err));
    const Run route = onServer({ "ip", family, "route", "get", inside.toString() });
    QVERIFY2(route.out.contains(QLatin1String("dev tvs")), qPrintable(route.out));
    for (int i = 0; i < 3; ++i)
        QVERIFY(sendFromServer("over the LAN"));
    QTest::qWait(2000);
    onServer({ "ip", family, "route", "del", host });
    QVERIFY2(!received.contains(QStringLiteral("over the LAN")), qPrintable(received.join(u' ')));
}

void TestLeaksWorld::debianResolvconfNeverFallsBackToTheLan_data()
{
    QTest::addColumn<bool>("killSwitch");
    QTest::newRow("kill switch off") << false;
    QTest::newRow("kill switch on") << true;
}

// Debian's resolvconf lists the LAN's server after the tunnel's (it has no
// exclusive mode), so a silent tunnel server sends lookups to the LAN; the
// kill switch's block, or without it the helper's DNS guard, rejects them.
// A program that asks the router's DNS directly gets nowhere either.
void TestLeaksWorld::debianResolvconfNeverFallsBackToTheLan()
{
    QFETCH(bool, killSwitch);
    const QString laid = m_stack.lay(QStringLiteral("resolvconf"));
    QVERIFY2(laid.isEmpty(), qPrintable(laid));
    const Run switched = run({ tarnctl, QStringLiteral("kill-switch"), killSwitch ? "on" : "off" });
    QVERIFY2(switched.exitCode == 0, qPrintable(switched.err));
    // With the block held, the service on the LAN is out of reach after the
    // connect: what matters here is the tunnel.
    const Run connected = connectTunnel();
    QVERIFY2(connected.out.startsWith(QLatin1String("Encrypted via")) && interfacePresent(tunnel),
             qPrintable(connected.out + connected.err));
    // The block takes the first handshake's retry (5 s) to carry traffic.
    QVERIFY(waitUntil([] { return lookUp(freshName()) == tunnelAnswer; }, 20000));
    const CheckOutcome checked = checkForLeaks();
    QVERIFY2(checked.results.value(QStringLiteral("dns-servers")) == QLatin1String("pass"),
             qPrintable(checked.printed));

    m_tunnel.silent = true;
    const qsizetype lanBefore = m_lan.names.size();
    const QString name = freshName();
    const QString answer = lookUp(name);
    // Straight to the router, as a program with its own resolver would.
    const QString direct = freshName();
    QUdpSocket socket;
    socket.writeDatagram(dnsQuery(direct), lanDns, 53);
    QTest::qWait(500);
    const QStringList seenOnLan = m_lan.names.mid(lanBefore);
    qInfo("Debian's resolvconf, the tunnel's server silent, %s: the LAN's server saw %lld queries "
          "(the C library's fallback and a program asking it directly)",
          killSwitch ? "kill switch on" : "kill switch off", static_cast<long long>(seenOnLan.size()));
    QVERIFY2(m_tunnel.names.contains(name), qPrintable(m_tunnel.names.join(u' ')));
    QVERIFY2(seenOnLan.isEmpty(), qPrintable(seenOnLan.join(u' ')));
    QVERIFY(answer != lanAnswer);
    if (killSwitch) {
        // tarnctl check sees the block as the helper loaded it, then gone.
        const CheckOutcome held = checkForLeaks();
        QVERIFY2(held.results.value(QStringLiteral("kill-switch")) == QLatin1String("pass"), qPrintable(held.printed));
        const Run removed = run({ "nft", "delete", "table", "inet", "tarn_killswitch" });
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.err));
        const CheckOutcome gone = checkForLeaks();
        QVERIFY2(gone.results.value(QStringLiteral("kill-switch")) == QLatin1String("fail"), qPrintable(gone.printed));
        QCOMPARE(gone.exitCode, 1);
        return;
    }
    m_tunnel.silent = false;
    // Disconnected, the guard goes with the tunnel: the LAN's server answers again.
    const Run disconnected = run({ tarnctl, QStringLiteral("disconnect") });
    QVERIFY2(disconnected.exitCode == 0, qPrintable(disconnected.out + disconnected.err));
    QVERIFY(run({ "nft", "list", "table", "inet", "tarn_dns" }).exitCode != 0);
    QCOMPARE(lookUp(freshName()), lanAnswer);
}

void TestLeaksWorld::checkSeesLeaks_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<QStringList>("failing");
    const QStringList rewrite { QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("echo 'nameserver 10.99.0.1' > /etc/resolv.conf") };
    // Rewritten to the LAN's server alone: the guard rejects it, so lookups
    // fail instead of leaving, and both DNS items say so.
    const QStringList rejected { QStringLiteral("dns-servers"), QStringLiteral("dns-lookup") };
    QTest::newRow("openresolv, resolv.conf rewritten") << QStringLiteral("openresolv") << rewrite << rejected;
    QTest::newRow("systemd-resolved, resolv.conf rewritten")
        << QStringLiteral("systemd-resolved") << rewrite << rejected;
    QTest::newRow("systemd-resolved, another ~. link")
        << QStringLiteral("systemd-resolved") << QStringList { "resolvectl", "domain", "tvc", "~." }
        << QStringList { QStringLiteral("dns-servers") };
    // Half the outside through the LAN: suppress_prefixlength 0 hides only default routes.
    QTest::newRow("openresolv, a route by hand")
        << QStringLiteral("openresolv") << QStringList { "ip", "route", "add", "128.0.0.0/1", "via", "10.99.0.1" }
        << QStringList { QStringLiteral("routes") };
}

void TestLeaksWorld::checkSeesLeaks()
{
    QFETCH(QString, stack);
    QFETCH(QStringList, change);
    QFETCH(QStringList, failing);
    const QString laid = m_stack.lay(stack);
    QVERIFY2(laid.isEmpty(), qPrintable(laid));
    const Run connected = connectTunnel();
    QVERIFY2(connected.exitCode == 0, qPrintable(connected.out + connected.err));
    const CheckOutcome before = checkForLeaks();
    QVERIFY2(before.results == allPassing() && before.exitCode == 0, qPrintable(before.printed));

    const Run changed = run(change);
    QVERIFY2(changed.exitCode == 0, qPrintable(changed.err));
    const CheckOutcome after = checkForLeaks();
    QMap<QString, QString> expected = allPassing();
    for (const QString &key : failing)
        expected[key] = QStringLiteral("fail");
    QVERIFY2(after.results == expected, qPrintable(after.printed));
    QCOMPARE(after.exitCode, 1);

    // The panel's "Check for leaks" runs the same check on the app's model
    // and shows the same verdicts.
    TarnAppModel::Dependencies dependencies;
    dependencies.startUp = TarnAppModel::StartUp::StoredValuesOnly;
    TarnAppModel model(std::move(dependencies));
    const QList<leakcheck::Item> returned = QCoro::waitFor(model.leakCheck()->check());
    QCOMPARE(model.leakCheck()->items(), returned);
    QMap<QString, QString> shown;
    for (const QVariant &row : model.leakCheck()->itemsValue()) {
        const QVariantMap item = row.toMap();
        shown.insert(item.value(QStringLiteral("key")).toString(), item.value(QStringLiteral("verdict")).toString());
    }
    if (change.first() == QLatin1String("ip"))
        run({ "ip", "route", "del", "128.0.0.0/1" });
    QCOMPARE(shown, expected);
    QCOMPARE(model.leakCheck()->summary(),
             failing.size() == 1 ? QStringLiteral("1 check failed.")
                                 : QStringLiteral("%1 checks failed.").arg(failing.size()));
}

// Locked down and disconnected behind systemd-resolved's stub: fresh names
// looked up by root, by the user who locked down and by another user reach
// no server at all (the resolver forwards as its own user, whom the block
// lets out only for the helper's own lookups).
void TestLeaksWorld::lockedDownResolvedAsksNobody()
{
    const QString laid = m_stack.lay(QStringLiteral("systemd-resolved"));
    QVERIFY2(laid.isEmpty(), qPrintable(laid));
    QCOMPARE(lookUp(freshName()), lanAnswer);
    // The helper's configuration names the simulator, on the LAN's host, by its address.
    QVERIFY(QDir().mkpath(QStringLiteral("/etc/tarn")));
    QFile config(QStringLiteral("/etc/tarn/helper.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly) && config.write("service-origin = http://10.99.0.1:8080\n") > 0);
    config.close();
    const Run on = run({ tarnctl, QStringLiteral("lockdown"), QStringLiteral("on") });
    QVERIFY2(on.exitCode == 0, qPrintable(on.out + on.err));

    const qsizetype lanBefore = m_lan.names.size();
    const qsizetype tunnelBefore = m_tunnel.names.size();
    QStringList asked;
    for (const QString &user : { QStringLiteral("root"), QStringLiteral("1000"), QStringLiteral("nobody") }) {
        asked.append(freshName());
        const QStringList as = user == QLatin1String("root")
            ? QStringList()
            : QStringList { "setpriv", "--reuid=" + user,
                            "--regid=" + (user == QLatin1String("nobody") ? QStringLiteral("nogroup") : user),
                            "--clear-groups", "--" };
        const Run found = run(as + QStringList { "getent", "ahostsv4", asked.last() });
        QVERIFY2(found.exitCode != 0, qPrintable(found.out));
    }
    QTest::qWait(500);
    const QStringList reached = m_lan.names.mid(lanBefore) + m_tunnel.names.mid(tunnelBefore);
    qInfo("locked down, disconnected, systemd-resolved: %lld fresh names looked up by root, uid 1000 and nobody; "
          "queries that reached a server: %lld",
          qlonglong(asked.size()), qlonglong(reached.size()));
    QVERIFY2(reached.isEmpty(), qPrintable(reached.join(u' ')));

    const Run off = run({ tarnctl, QStringLiteral("lockdown"), QStringLiteral("off") });
    QVERIFY2(off.exitCode == 0, qPrintable(off.out + off.err));
    QVERIFY(waitUntil([] { return lookUp(freshName()) == lanAnswer; }, 10000));
}

void TestLeaksWorld::deletedTunnelLeavesNothing_data()
{
    QTest::addColumn<QString>("stack");
    QTest::newRow("openresolv") << QStringLiteral("openresolv");
    QTest::newRow("Debian's resolvconf") << QStringLiteral("resolvconf");
    QTest::newRow("systemd-resolved") << QStringLiteral("systemd-resolved");
}

// The interface deleted underneath, as a crashed userspace tunnel or a
// suspend leaves it: wg-quick's down refuses a missing interface before its
// DNS step, so what its up made stays unless the helper clears it.
void TestLeaksWorld::deletedTunnelLeavesNothing()
{
    QFETCH(QString, stack);
    const QString laid = m_stack.lay(stack);
    QVERIFY2(laid.isEmpty(), qPrintable(laid));
    QCOMPARE(lookUp(freshName()), lanAnswer);
    const QString before = networkState();
    const QByteArray stackBefore = m_stack.state();

    const Run connected = connectTunnel();
    QVERIFY2(connected.exitCode == 0, qPrintable(connected.out + connected.err + m_stack.log()));
    const Run deleted = run({ "ip", "link", "delete", tunnel });
    QVERIFY2(deleted.exitCode == 0, qPrintable(deleted.err));
    QVERIFY(waitUntil([] { return !interfacePresent(tunnel); }, 5000));

    if (stack != QLatin1String("systemd-resolved")) {
        // The tunnel's server still named, and the check says so.
        const CheckOutcome checked = checkForLeaks();
        QCOMPARE(checked.results.value(QStringLiteral("dns-servers")), QStringLiteral("fail"));
        QVERIFY2(checked.details.value(QStringLiteral("dns-servers")).contains(tunnelDns.toString()),
                 qPrintable(checked.printed));
    }

    const Run disconnected = run({ tarnctl, QStringLiteral("disconnect") });
    QVERIFY2(disconnected.exitCode == 0, qPrintable(disconnected.out + disconnected.err));
    const QString after = networkState();
    QVERIFY2(after == before, qPrintable(lineChanges(before, after)));
    QCOMPARE(m_stack.state(), stackBefore);
    QCOMPARE(lookUp(freshName()), lanAnswer);
    const CheckOutcome checkedAfter = checkForLeaks();
    QVERIFY2(!checkedAfter.details.value(QStringLiteral("dns-servers")).contains(tunnelDns.toString()),
             qPrintable(checkedAfter.printed));
}

int main(int argc, char *argv[])
{
    g_skipReason = prepareProcess();
    QCoreApplication app(argc, argv);
    TestLeaksWorld test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_leaks_world.moc"
