// The local network through the kill switch and lockdown, for real, inside
// the world of scripts/e2e-world.sh: the application model on the simulator,
// the root helper, wg-quick and wireguard-go on this (client) side. The
// server side also plays a LAN host on the client's own subnet (10.99.0.5,
// fd99::5, and listeners for link-local multicast on its end of the link) and
// an outside host (198.51.100.7, 2001:db8:7::7); 10.64.0.1, the server's
// tunnel address, is also the DNS server the tunnel hands out. Every listener
// records who reached it.

#include "BuildConfig.h"
#include "CommandRun.h"
#include "CtlCommandLine.h"
#include "CtlSession.h"
#include "HelperProtocol.h"
#include "RootSandbox.h"
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "TestSupport.h"
#include "WireGuardController.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::inNamespace;
using testsupport::waitUntil;
using Run = testsupport::CommandRun;

namespace {

const QString seededAccount = QStringLiteral("4929301758836401");
const QString tunnel = QStringLiteral("tarn0");
const QString lockdownMarker = QStringLiteral("/var/lib/tarn/lockdown");
const QHostAddress lanHost4(QStringLiteral("10.99.0.5"));
const QHostAddress lanHost6(QStringLiteral("fd99::5"));
const QHostAddress outside4(QStringLiteral("198.51.100.7"));
const QHostAddress outside6(QStringLiteral("2001:db8:7::7"));
// The server's tunnel address, handed out as the tunnel's DNS server.
const QHostAddress tunnelDns(QStringLiteral("10.64.0.1"));
const QHostAddress discovery4(QStringLiteral("224.0.0.251"));
const QHostAddress discovery6(QStringLiteral("ff02::fb"));
// Multicast of a wider scope than the link.
const QHostAddress siteScope6(QStringLiteral("ff05::fb"));
constexpr quint16 tcpPort = 8443;
constexpr quint16 multicastPort = 5353;
constexpr quint16 outsideUdpPort = 9999;

QString g_skipReason;

Run run(const QStringList &argv)
{
    return testsupport::runCommand(argv);
}

// Before QCoreApplication, while the process has one thread.
QString prepareProcess()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for network namespaces and nftables");
    if (qEnvironmentVariable("TARN_WORLD") != QStringLiteral("1"))
        return QStringLiteral("runs only inside scripts/e2e-world.sh");
    for (const char *tool : { "nft", "wg", "wg-quick", "wireguard-go", "ip" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), { "/usr/sbin", "/usr/bin", "/sbin", "/bin" })
                .isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    }
    if (!QFileInfo(QString::fromLatin1(tarn::build::builtHelperPath)).isExecutable())
        return QStringLiteral("tarn-helper is not built");
    if (QString problem = rootsandbox::enter(rootsandbox::Network::shared); !problem.isEmpty())
        return problem;
    if (QString problem = rootsandbox::layHelperConfig(qEnvironmentVariable("TARN_API_BASE")); !problem.isEmpty())
        return problem;
    if (::mount("tarn-wireguard-etc", "/etc/wireguard", "tmpfs", 0, "mode=700") != 0)
        return testsupport::systemError("mounting a private /etc/wireguard");
    return QString();
}

// The helper from the build tree, as pkexec runs it for root.
Run helper(const QStringList &arguments)
{
    testsupport::CommandOptions options;
    options.environment = QProcessEnvironment();
    options.environment.insert(QStringLiteral("PKEXEC_UID"), QStringLiteral("0"));
    options.environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    return testsupport::runCommand(QStringList { QString::fromLatin1(tarn::build::builtHelperPath) } + arguments,
                                   options);
}

bool tableHeld()
{
    return run({ "nft", "list", "table", "inet", "tarn_killswitch" }).exitCode == 0;
}

bool interfacePresent(const QString &name)
{
    return ::if_nametoindex(QFile::encodeName(name).constData()) != 0;
}

bool tcpConnects(const QHostAddress &address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    return socket.waitForConnected(3000);
}

// What a multicast datagram says: its group and time to live, since a
// socket bound to the port hears every group's datagrams.
QByteArray multicastLabel(const QHostAddress &group, int ttl)
{
    return "mc " + group.toString().toLatin1() + " ttl " + QByteArray::number(ttl);
}

// One datagram to a multicast group out of the LAN interface, with the given
// time to live (hop limit for IPv6).
bool sendMulticast(const QHostAddress &group, int ttl)
{
    QUdpSocket socket;
    const bool v6 = group.protocol() == QAbstractSocket::IPv6Protocol;
    if (!socket.bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0))
        return false;
    socket.setMulticastInterface(QNetworkInterface::interfaceFromName(QStringLiteral("tvc")));
    socket.setSocketOption(QAbstractSocket::MulticastTtlOption, ttl);
    QHostAddress target = group;
    if (v6)
        target.setScopeId(QStringLiteral("tvc"));
    return socket.writeDatagram(multicastLabel(group, ttl), target, multicastPort) > 0;
}

// What the LAN host and the outside host hear, by listener.
class Listeners : public QObject
{
public:
    // "<listener> <peer>" per connection or datagram.
    QStringList heard;

    bool listen(const QString &lanInterface)
    {
        for (const QHostAddress &address : { lanHost4, lanHost6, outside4, outside6, tunnelDns }) {
            auto *server = new QTcpServer(this);
            if (!server->listen(address, tcpPort))
                return false;
            const QString name = address.toString();
            connect(server, &QTcpServer::newConnection, this, [this, server, name] {
                while (QTcpSocket *socket = server->nextPendingConnection()) {
                    heard.append(name + u' ' + socket->peerAddress().toString());
                    socket->disconnectFromHost();
                    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
        }
        const QNetworkInterface lan = QNetworkInterface::interfaceFromName(lanInterface);
        // One socket per family, so each datagram is heard once.
        auto *multicast4 = new QUdpSocket(this);
        auto *multicast6 = new QUdpSocket(this);
        if (!multicast4->bind(QHostAddress::AnyIPv4, multicastPort) || !multicast4->joinMulticastGroup(discovery4, lan)
            || !multicast6->bind(QHostAddress::AnyIPv6, multicastPort)
            || !multicast6->joinMulticastGroup(discovery6, lan) || !multicast6->joinMulticastGroup(siteScope6, lan))
            return false;
        watch(multicast4, QString());
        watch(multicast6, QString());
        for (const QHostAddress &address : { outside4, outside6 }) {
            auto *socket = new QUdpSocket(this);
            if (!socket->bind(address, outsideUdpPort))
                return false;
            watch(socket, address.toString() + QStringLiteral(" udp"));
        }
        return true;
    }

    qsizetype count(const QString &listener, qsizetype from) const
    {
        qsizetype n = 0;
        for (qsizetype i = from; i < heard.size(); ++i)
            n += heard.at(i).startsWith(listener + u' ') ? 1 : 0;
        return n;
    }

private:
    // Named by the listener, or (for the multicast ones) by what the datagram says.
    void watch(QUdpSocket *socket, const QString &name)
    {
        connect(socket, &QUdpSocket::readyRead, this, [this, socket, name] {
            while (socket->hasPendingDatagrams()) {
                QHostAddress sender;
                char buffer[512];
                const qint64 size = socket->readDatagram(buffer, sizeof buffer, &sender);
                const QString said
                    = name.isEmpty() ? QString::fromLatin1(buffer, int(std::max<qint64>(size, 0))) : name;
                heard.append(said + u' ' + sender.toString());
            }
        });
    }
};

// What the probes of one look reached.
struct Reach {
    bool lanTcp4 = false;
    bool lanTcp6 = false;
    bool linkMulticast4 = false;
    bool linkMulticast6 = false;
    bool routedMulticast4 = false;
    bool siteMulticast6 = false;
    bool outside4 = false;
    bool outside6 = false;
    bool tunnelDns = false;
};

} // namespace

class TestLanSharingWorld : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void armedDropLetsOnlyTheLanThrough_data();
    void armedDropLetsOnlyTheLanThrough();
    void lockdownKeepsTheLanAcrossABoot();
    void cleanup();

private:
    std::unique_ptr<TarnAppModel> makeModel(bool killSwitch, bool allowLocalNetwork);
    ctl::Outcome tarnctl(const QStringList &arguments);
    // Every probe once; what the listeners heard of each.
    Reach probe();

    QTemporaryDir m_files;
    std::unique_ptr<Listeners> m_listeners;
    QString m_serverNet;
};

void TestLanSharingWorld::initTestCase()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("LAN sharing world test skipped: ") + g_skipReason));
    const QString server = qEnvironmentVariable("TARN_WORLD_SERVER_PID");
    QVERIFY2(!server.isEmpty(), "the world names no server side");
    m_serverNet = QStringLiteral("/proc/%1/ns/net").arg(server);
    const QStringList inServer = { "nsenter", "--net=" + m_serverNet, "--" };
    for (const QStringList &step : QList<QStringList> {
             inServer + QStringList { "ip", "address", "add", "198.51.100.7/32", "dev", "lo" },
             inServer + QStringList { "ip", "address", "add", "2001:db8:7::7/128", "dev", "lo" },
             inServer + QStringList { "ip", "address", "add", "fd99::1/64", "dev", "tvs", "nodad" },
             // The LAN host shares the client's subnet, on the same link.
             inServer + QStringList { "ip", "address", "add", "10.99.0.5/24", "dev", "tvs" },
             inServer + QStringList { "ip", "address", "add", "fd99::5/64", "dev", "tvs", "nodad" },
             { "ip", "address", "add", "fd99::2/64", "dev", "tvc", "nodad" },
             { "ip", "route", "add", "default", "via", "10.99.0.1" },
             { "ip", "-6", "route", "add", "default", "via", "fd99::1" },
             // Multicast of a wider scope leaves by the LAN interface too.
             { "ip", "-6", "route", "add", "multicast", "ff05::/16", "dev", "tvc", "table", "local" },
         }) {
        const Run result = run(step);
        QVERIFY2(result.exitCode == 0, qPrintable(step.join(u' ') + QStringLiteral(": ") + result.err));
    }
    m_listeners = std::make_unique<Listeners>();
    bool listening = false;
    QVERIFY(inNamespace(m_serverNet, [&] { listening = m_listeners->listen(QStringLiteral("tvs")); }));
    QVERIFY2(listening, "the listeners could not start");

    // With no tunnel and no block, every probe arrives: each one can see a leak.
    const Reach open = probe();
    QVERIFY(open.lanTcp4 && open.lanTcp6 && open.outside4 && open.outside6 && open.tunnelDns);
    QVERIFY(open.linkMulticast4 && open.linkMulticast6 && open.routedMulticast4 && open.siteMulticast6);
    QVERIFY(!tableHeld());
}

void TestLanSharingWorld::cleanup()
{
    if (interfacePresent(tunnel))
        run({ "ip", "link", "del", tunnel });
    if (QFile::exists(lockdownMarker))
        helper({ QString::fromLatin1(tarn::helper::verbLockdownOff) });
    helper({ QStringLiteral("down") });
}

std::unique_ptr<TarnAppModel> TestLanSharingWorld::makeModel(bool killSwitch, bool allowLocalNetwork)
{
    auto settings = std::make_shared<QSettings>(m_files.filePath("settings.ini"), QSettings::IniFormat);
    settings->setValue("tarn.killSwitchEnabled", killSwitch);
    settings->setValue("tarn.autoReconnect", false);
    settings->setValue(WireGuardController::lanSharingKey(), allowLocalNetwork);
    const QString origin = qEnvironmentVariable("TARN_API_BASE");
    TarnApiClient::Options apiOptions;
    apiOptions.origin = origin;
    apiOptions.homePath = QDir::homePath();
    apiOptions.allowedPlainHttpOrigin = origin;
    apiOptions.idleTimeout = std::chrono::seconds(2);
    apiOptions.totalTimeout = std::chrono::seconds(4);
    WireGuardController::Environment environment;
    environment.helperPath = QString::fromLatin1(tarn::build::builtHelperPath);
    environment.settings = settings;
    environment.pollInterval = std::chrono::hours(1);
    TarnAppModel::Dependencies dependencies;
    dependencies.api = std::make_unique<TarnApiClient>(apiOptions);
    dependencies.wireGuard = std::make_unique<WireGuardController>(std::move(environment));
    dependencies.settings = settings;
    auto model = std::make_unique<TarnAppModel>(std::move(dependencies));
    QCoro::waitFor(model->untilBootstrapped());
    return model;
}

ctl::Outcome TestLanSharingWorld::tarnctl(const QStringList &arguments)
{
    // A model of its own, with what the settings file holds, as a new tarnctl process has.
    auto settings = std::make_shared<QSettings>(m_files.filePath("settings.ini"), QSettings::IniFormat);
    std::unique_ptr<TarnAppModel> command = makeModel(settings->value("tarn.killSwitchEnabled").toBool(),
                                                      settings->value(WireGuardController::lanSharingKey()).toBool());
    const ctl::ParseResult parsed = ctl::parseArguments(arguments);
    if (!parsed.invocation)
        return { ctl::exitUsage, {}, arguments.join(u' ') + QStringLiteral(": not a tarnctl command") };
    return QCoro::waitFor(ctl::runInvocation(command.get(), *parsed.invocation, {}));
}

Reach TestLanSharingWorld::probe()
{
    const qsizetype from = m_listeners->heard.size();
    Reach reach;
    tcpConnects(lanHost4, tcpPort);
    tcpConnects(lanHost6, tcpPort);
    tcpConnects(outside4, tcpPort);
    tcpConnects(outside6, tcpPort);
    tcpConnects(tunnelDns, tcpPort);
    sendMulticast(discovery4, 1);
    sendMulticast(discovery6, 1);
    sendMulticast(discovery4, 2);
    sendMulticast(siteScope6, 1);
    // Datagrams in flight get their chance to land.
    QTest::qWait(500);
    const auto heard = [&](const QHostAddress &listener) { return m_listeners->count(listener.toString(), from); };
    reach.lanTcp4 = heard(lanHost4) > 0;
    reach.lanTcp6 = heard(lanHost6) > 0;
    reach.outside4 = heard(outside4) > 0;
    reach.outside6 = heard(outside6) > 0;
    reach.tunnelDns = heard(tunnelDns) > 0;
    const auto heardMulticast = [&](const QHostAddress &group, int ttl) {
        return m_listeners->count(QString::fromLatin1(multicastLabel(group, ttl)), from) > 0;
    };
    reach.linkMulticast4 = heardMulticast(discovery4, 1);
    reach.routedMulticast4 = heardMulticast(discovery4, 2);
    reach.linkMulticast6 = heardMulticast(discovery6, 1);
    reach.siteMulticast6 = heardMulticast(siteScope6, 1);
    qInfo("heard: %s", qPrintable(m_listeners->heard.mid(from).join(QStringLiteral(", "))));
    return reach;
}

void TestLanSharingWorld::armedDropLetsOnlyTheLanThrough_data()
{
    QTest::addColumn<bool>("lan");
    QTest::newRow("LAN sharing on") << true;
    QTest::newRow("LAN sharing off") << false;
}

// Armed, the tunnel dies: with LAN sharing the LAN host answers (TCP and
// link-local multicast, both families) and nothing else does; without it the
// LAN host is rejected as everything else.
void TestLanSharingWorld::armedDropLetsOnlyTheLanThrough()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(bool, lan);
    std::unique_ptr<TarnAppModel> model = makeModel(true, lan);
    QCoro::waitFor(model->signIn(seededAccount));
    QVERIFY2(model->isSignedIn(), qPrintable(model->errorMessage().value_or(QString())));
    QCoro::waitFor(model->toggleConnection());
    WireGuardController *wireGuard = model->wireGuard();
    QVERIFY2(wireGuard->state().isConnected(), qPrintable(wireGuard->state().message()));
    QVERIFY(tableHeld());
    QCOMPARE(wireGuard->lanSharingActive(), lan);

    QCOMPARE(run({ "ip", "link", "del", tunnel }).exitCode, 0);
    QVERIFY(waitUntil([] { return !interfacePresent(tunnel); }, 15000));
    QCoro::waitFor(wireGuard->refreshLiveStatus(true));
    QVERIFY(tableHeld());
    QVERIFY(wireGuard->isKillSwitchDrop());

    const Reach reach = probe();
    QCOMPARE(reach.lanTcp4, lan);
    QCOMPARE(reach.lanTcp6, lan);
    QCOMPARE(reach.linkMulticast4, lan);
    QCOMPARE(reach.linkMulticast6, lan);
    // Never: multicast that may be routed on, the outside, and the tunnel's own DNS server by the LAN's gateway.
    QVERIFY(!reach.routedMulticast4);
    QVERIFY(!reach.siteMulticast6);
    QVERIFY(!reach.outside4);
    QVERIFY(!reach.outside6);
    QVERIFY(!reach.tunnelDns);
    qInfo("armed drop, LAN sharing %s: LAN host TCP %d/%d, link multicast %d/%d; outside, routed multicast and the "
          "tunnel's DNS server: nothing",
          lan ? "on" : "off", reach.lanTcp4, reach.lanTcp6, reach.linkMulticast4, reach.linkMulticast6);

    const ctl::Outcome status = tarnctl({ QStringLiteral("status") });
    QCOMPARE(status.out.contains(QStringLiteral("LAN sharing:  On, the local network passes the block\n")), lan);

    // Turned the other way behind the held block: the table is replaced in
    // one load, and datagrams sent all the while never reach the outside.
    const qsizetype from = m_listeners->heard.size();
    QUdpSocket stream;
    QTimer every;
    int sent = 0;
    connect(&every, &QTimer::timeout, &stream, [&] {
        stream.writeDatagram("probe", outside4, outsideUdpPort);
        stream.writeDatagram("probe", outside6, outsideUdpPort);
        sent += 2;
    });
    every.start(2);
    const ctl::Outcome turned
        = tarnctl({ QStringLiteral("lan"), lan ? QStringLiteral("block") : QStringLiteral("allow") });
    QTest::qWait(100);
    every.stop();
    // A new tarnctl process finds the drop at its start and says so; the change itself says nothing more.
    QVERIFY2(turned.err.isEmpty() || turned.err == QStringLiteral("Tunnel dropped while kill switch armed.\n"),
             qPrintable(turned.err));
    QCOMPARE(turned.out.startsWith(QStringLiteral("Local network: allowed\n")), !lan);
    QVERIFY(tableHeld());
    QTest::qWait(300);
    qInfo("LAN sharing turned %s behind the block: %d datagrams sent to the outside meanwhile, %lld arrived",
          lan ? "off" : "on", sent,
          qlonglong(m_listeners->count(outside4.toString() + QStringLiteral(" udp"), from)
                    + m_listeners->count(outside6.toString() + QStringLiteral(" udp"), from)));
    QVERIFY(sent > 0);
    QCOMPARE(m_listeners->count(outside4.toString() + QStringLiteral(" udp"), from), 0);
    QCOMPARE(m_listeners->count(outside6.toString() + QStringLiteral(" udp"), from), 0);
    const Reach after = probe();
    QCOMPARE(after.lanTcp4, !lan);
    QCOMPARE(after.lanTcp6, !lan);
    QVERIFY(!after.outside4 && !after.outside6 && !after.tunnelDns);

    QCoro::waitFor(model->releaseKillSwitchDrop());
    QVERIFY(!tableHeld());
}

// Lockdown with LAN sharing: the marker keeps it, the boot load restores it;
// blocked again under lockdown, the marker forgets it and the next boot keeps
// the LAN out.
void TestLanSharingWorld::lockdownKeepsTheLanAcrossABoot()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    const Run on = helper(
        { QString::fromLatin1(tarn::helper::verbLockdownOn), QString::fromLatin1(tarn::helper::lanAllowedArgument) });
    QVERIFY2(on.exitCode == 0, qPrintable(on.err));
    QVERIFY2(on.out.contains(QStringLiteral("lockdown on\nlan allowed\n")), qPrintable(on.out));
    QFile marker(lockdownMarker);
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QCOMPARE(marker.readAll(), QByteArray("tarn lockdown 2\nservice 10.99.0.1:8080\nuser 0\nlan allow\n"));
    marker.close();

    const auto reboot = [] {
        // What a reboot leaves: the marker, and no table or helper files in /run.
        QCOMPARE(run({ "nft", "delete", "table", "inet", "tarn_killswitch" }).exitCode, 0);
        for (const QString &name : QDir(QStringLiteral("/run/tarn")).entryList(QDir::Files))
            QFile::remove(QStringLiteral("/run/tarn/") + name);
        const Run booted = helper({ QString::fromLatin1(tarn::helper::verbBoot) });
        QVERIFY2(booted.exitCode == 0, qPrintable(booted.err));
        QVERIFY(tableHeld());
    };
    reboot();
    Reach reach = probe();
    QVERIFY(reach.lanTcp4 && reach.lanTcp6 && reach.linkMulticast4 && reach.linkMulticast6);
    QVERIFY(!reach.outside4 && !reach.outside6 && !reach.routedMulticast4 && !reach.siteMulticast6);
    // No tunnel has come up since the boot, so none of its addresses is known to keep out.
    QVERIFY(helper({ QStringLiteral("status") }).out.contains(QStringLiteral("lan allowed\n")));
    qInfo("locked down with LAN sharing, after a boot: the LAN host answers, the outside does not");

    // Blocked again while locked down: the block is replaced, the marker follows.
    const Run blocked
        = helper({ QString::fromLatin1(tarn::helper::verbArm), QString::fromLatin1(tarn::helper::lanBlockedArgument) });
    QVERIFY2(blocked.exitCode == 0, qPrintable(blocked.err));
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QCOMPARE(marker.readAll(), QByteArray("tarn lockdown 2\nservice 10.99.0.1:8080\nuser 0\n"));
    marker.close();
    reboot();
    reach = probe();
    QVERIFY(!reach.lanTcp4 && !reach.lanTcp6 && !reach.linkMulticast4 && !reach.linkMulticast6);
    QVERIFY(!reach.outside4 && !reach.outside6);
    QVERIFY(!helper({ QStringLiteral("status") }).out.contains(QStringLiteral("lan")));

    // A word the helper does not know is refused whole, and changes nothing.
    const Run refused = helper({ QString::fromLatin1(tarn::helper::verbArm), QStringLiteral("lan=everything") });
    QCOMPARE(refused.exitCode, tarn::helper::refusalExitStatus);
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QVERIFY(!marker.readAll().contains("lan"));
    QVERIFY(!probe().lanTcp4);

    QCOMPARE(helper({ QString::fromLatin1(tarn::helper::verbLockdownOff) }).exitCode, 0);
    QVERIFY(!tableHeld());
}

int main(int argc, char *argv[])
{
    g_skipReason = prepareProcess();
    QCoreApplication app(argc, argv);
    TestLanSharingWorld test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lan_sharing_world.moc"
