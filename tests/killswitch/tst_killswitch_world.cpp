// The kill switch for real, run inside the world of scripts/e2e-world.sh: the
// application model on the simulator, the root helper, wg-quick and
// wireguard-go on this (client) side, and an "outside" host in the server
// namespace: 198.51.100.7 and 2001:db8:7::7 with TCP, UDP and DNS listeners
// that record who reached them. A leak is any probe those listeners see
// while the block should hold. This process also takes a private /run, so the
// helper's files stay in the world.

#include "BuildConfig.h"
#include "CtlCommandLine.h"
#include "CtlSession.h"
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "TestSupport.h"
#include "WireGuardController.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using testsupport::waitUntil;

namespace {

const QString seededAccount = QStringLiteral("4929301758836401");
const QHostAddress outside4(QStringLiteral("198.51.100.7"));
const QHostAddress outside6(QStringLiteral("2001:db8:7::7"));
const QHostAddress clientVeth4(QStringLiteral("10.99.0.2"));
const QHostAddress clientVeth6(QStringLiteral("fd99::2"));
constexpr quint16 tcpPort = 8443;
constexpr quint16 udpPort = 9999;
constexpr quint16 dnsPort = 53;
const QString armedDrop = QStringLiteral("Tunnel dropped while kill switch armed.");

QString g_skipReason;

QString systemError(const char *what)
{
    return QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

Run run(const QStringList &argv)
{
    QProcess process;
    process.start(argv.first(), argv.mid(1));
    process.closeWriteChannel();
    Run result;
    if (!process.waitForFinished(60000)) {
        result.err = argv.first() + QStringLiteral(" did not finish");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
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
    if (::unshare(CLONE_NEWNS) != 0)
        return systemError("unshare(CLONE_NEWNS)");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemError("making / private");
    if (::mount("tarn-run", "/run", "tmpfs", 0, "mode=755") != 0)
        return systemError("mounting a private /run");
    return QString();
}

bool tableHeld()
{
    return run({ "nft", "list", "table", "inet", "tarn_killswitch" }).exitCode == 0;
}

// Runs a function with this thread in another network namespace: the
// sockets it opens stay there.
bool inNamespace(const QString &nsPath, const std::function<void()> &work)
{
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int other = ::open(QFile::encodeName(nsPath).constData(), O_RDONLY | O_CLOEXEC);
    const bool entered = own >= 0 && other >= 0 && ::setns(other, CLONE_NEWNET) == 0;
    if (entered) {
        work();
        ::setns(own, CLONE_NEWNET);
    }
    if (own >= 0)
        ::close(own);
    if (other >= 0)
        ::close(other);
    return entered;
}

// The outside host's listeners; each remembers every peer that reached it.
class OutsideListeners : public QObject
{
public:
    QList<QHostAddress> seen;

    bool listen()
    {
        for (const QHostAddress &address : { outside4, outside6 }) {
            for (quint16 port : { tcpPort, dnsPort }) {
                auto *server = new QTcpServer(this);
                if (!server->listen(address, port))
                    return false;
                connect(server, &QTcpServer::newConnection, this, [this, server] {
                    while (QTcpSocket *socket = server->nextPendingConnection()) {
                        seen.append(socket->peerAddress());
                        socket->write("ok\n");
                        socket->disconnectFromHost();
                        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                    }
                });
            }
            for (quint16 port : { udpPort, dnsPort }) {
                auto *socket = new QUdpSocket(this);
                if (!socket->bind(address, port))
                    return false;
                connect(socket, &QUdpSocket::readyRead, this, [this, socket] {
                    while (socket->hasPendingDatagrams()) {
                        QHostAddress sender;
                        char buffer[512];
                        socket->readDatagram(buffer, sizeof buffer, &sender);
                        seen.append(sender);
                    }
                });
            }
        }
        return true;
    }
};

// What one probe of the outside address found from this side.
struct ProbeResult {
    bool tcpConnected = false;
    bool udpSent = false;
    bool dnsUdpSent = false;
    bool dnsTcpConnected = false;
};

bool tcpConnects(const QHostAddress &address, quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(address, port);
    return socket.waitForConnected(3000);
}

// Through a tunnel just brought up: a first handshake that goes astray is
// sent again by WireGuard after 5 s, longer than one connect waits.
bool connectsThroughNewTunnel(const QHostAddress &address)
{
    return waitUntil([&] { return tcpConnects(address, tcpPort); }, 12000);
}

ProbeResult probe(const QHostAddress &address)
{
    ProbeResult result;
    result.tcpConnected = tcpConnects(address, tcpPort);
    QUdpSocket udp;
    result.udpSent = udp.writeDatagram("probe", address, udpPort) > 0;
    // A DNS query for example.com, type A.
    static const QByteArray query = QByteArray::fromHex("123401000001000000000000076578616d706c6503636f6d0000010001");
    result.dnsUdpSent = udp.writeDatagram(query, address, dnsPort) > 0;
    result.dnsTcpConnected = tcpConnects(address, dnsPort);
    return result;
}

QString describe(const QList<QHostAddress> &peers)
{
    QStringList text;
    for (const QHostAddress &peer : peers)
        text.append(peer.toString());
    return text.join(QStringLiteral(", "));
}

// The pid of the wireguard-go process that serves wg0 on this side.
// "net:[inode]", which names a network namespace.
QByteArray networkNamespaceOf(const QByteArray &process)
{
    char target[64] = {};
    const ssize_t length = ::readlink(("/proc/" + process + "/ns/net").constData(), target, sizeof target - 1);
    return length > 0 ? QByteArray(target, length) : QByteArray();
}

// Ours only: a world in another network namespace may run its own wg0.
qint64 wireguardGoForWg0()
{
    const QByteArray ourNamespace = networkNamespaceOf("self");
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> argv = cmdline.readAll().split('\0');
        if (!argv.isEmpty() && argv.first().endsWith("wireguard-go") && argv.contains("wg0")
            && networkNamespaceOf(entry.toLatin1()) == ourNamespace)
            return pid;
    }
    return 0;
}

} // namespace

class TestKillSwitchWorld : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void armedDropBlocksUntilTheUserActs_data();
    void armedDropBlocksUntilTheUserActs();
    void unarmedDropIsAPlainDisconnect();
    void cleanup();

private:
    std::unique_ptr<TarnAppModel> makeModel(bool killSwitch);
    void signIn(TarnAppModel &model);
    // Probes both outside addresses; what the listeners saw of it.
    QList<QHostAddress> probeBoth(QList<ProbeResult> *results = nullptr);
    QString tunnelAddress() const;

    QTemporaryDir m_files;
    std::unique_ptr<OutsideListeners> m_listeners;
    int m_leakProbes = 0;
};

void TestKillSwitchWorld::initTestCase()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("kill switch world test skipped: ") + g_skipReason));
    const QString server = qEnvironmentVariable("TARN_WORLD_SERVER_PID");
    QVERIFY2(!server.isEmpty(), "the world names no server side");
    const QString serverNet = QStringLiteral("/proc/%1/ns/net").arg(server);
    const QStringList inServer = { "nsenter", "--net=" + serverNet, "--" };

    // The outside host lives on the server side, reachable directly over the
    // veth pair (both families) and through the tunnel.
    for (const QStringList &step : QList<QStringList> {
             inServer + QStringList { "ip", "address", "add", "198.51.100.7/32", "dev", "lo" },
             inServer + QStringList { "ip", "address", "add", "2001:db8:7::7/128", "dev", "lo" },
             inServer + QStringList { "ip", "address", "add", "fd99::1/64", "dev", "tvs", "nodad" },
             { "ip", "address", "add", "fd99::2/64", "dev", "tvc", "nodad" },
             { "ip", "route", "add", "default", "via", "10.99.0.1" },
             { "ip", "-6", "route", "add", "default", "via", "fd99::1" },
         }) {
        const Run result = run(step);
        QVERIFY2(result.exitCode == 0, qPrintable(step.join(u' ') + QStringLiteral(": ") + result.err));
    }
    m_listeners = std::make_unique<OutsideListeners>();
    bool listening = false;
    QVERIFY(inNamespace(serverNet, [&] { listening = m_listeners->listen(); }));
    QVERIFY2(listening, "the outside listeners could not start");

    // With no tunnel and no block, both families reach the outside directly:
    // the listeners would see a leak.
    QList<ProbeResult> results;
    const QList<QHostAddress> seen = probeBoth(&results);
    QVERIFY2(seen.count(clientVeth4) == 4 && seen.count(clientVeth6) == 4, qPrintable(describe(seen)));
    QVERIFY(!tableHeld());
}

void TestKillSwitchWorld::cleanup()
{
    // A failed case must not leave the next one behind a block or a tunnel.
    if (::if_nametoindex("wg0") != 0)
        run({ "ip", "link", "del", "wg0" });
    run({ QString::fromLatin1(tarn::build::builtHelperPath), "release" });
}

std::unique_ptr<TarnAppModel> TestKillSwitchWorld::makeModel(bool killSwitch)
{
    auto settings = std::make_shared<QSettings>(m_files.filePath("settings.ini"), QSettings::IniFormat);
    settings->setValue("tarn.killSwitchEnabled", killSwitch);
    // The simulator sits on the local network, which the full tunnel leaves
    // direct and the armed block shuts: a refresh while connected fails fast.
    const QString origin = qEnvironmentVariable("TARN_API_BASE");

    TarnApiClient::Options apiOptions;
    apiOptions.origin = origin;
    apiOptions.homePath = QDir::homePath();
    apiOptions.allowedPlainHttpOrigin = origin;
    // A request on a connection kept from before the tunnel changed waits out
    // the idle time-out; a short one keeps the cases quick.
    apiOptions.idleTimeout = std::chrono::seconds(2);
    apiOptions.totalTimeout = std::chrono::seconds(4);

    WireGuardController::Environment environment;
    environment.helperPath = QString::fromLatin1(tarn::build::builtHelperPath);
    environment.configPath = QDir::homePath() + QStringLiteral("/.config/tarn/wg0.conf");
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

void TestKillSwitchWorld::signIn(TarnAppModel &model)
{
    if (!model.isSignedIn())
        QCoro::waitFor(model.signIn(seededAccount));
    QVERIFY2(model.isSignedIn(), qPrintable(model.errorMessage().value_or(QString())));
    // The block keeps the service from hearing of earlier cases' devices being
    // retired; start each case with none.
    QCoro::waitFor(model.refreshOverview());
    for (const VpnDevice &device : model.devices())
        QCoro::waitFor(model.revokeDevice(device));
    QVERIFY2(model.devices().isEmpty(), qPrintable(model.errorMessage().value_or(QString())));
}

QList<QHostAddress> TestKillSwitchWorld::probeBoth(QList<ProbeResult> *results)
{
    const qsizetype before = m_listeners->seen.size();
    for (const QHostAddress &address : { outside4, outside6 }) {
        const ProbeResult result = probe(address);
        if (results)
            results->append(result);
    }
    // Datagrams in flight get their chance to land.
    QTest::qWait(500);
    return m_listeners->seen.mid(before);
}

QString TestKillSwitchWorld::tunnelAddress() const
{
    const Run result = run({ "ip", "-4", "-o", "address", "show", "dev", "wg0" });
    const QStringList fields = result.out.split(u' ', Qt::SkipEmptyParts);
    const qsizetype inet = fields.indexOf(QStringLiteral("inet"));
    return inet >= 0 && inet + 1 < fields.size() ? fields.at(inet + 1).section(u'/', 0, 0) : QString();
}

void TestKillSwitchWorld::armedDropBlocksUntilTheUserActs_data()
{
    QTest::addColumn<QString>("drop");
    QTest::addColumn<QString>("action");
    QTest::newRow("wg0 deleted, then Connect") << "delete wg0"
                                               << "connect";
    QTest::newRow("wireguard-go killed, then Connect") << "kill wireguard-go"
                                                       << "connect";
    QTest::newRow("wg0 deleted, then revoke this device") << "delete wg0"
                                                          << "revoke";
    QTest::newRow("wg0 deleted, then sign out") << "delete wg0"
                                                << "sign out";
    QTest::newRow("wg0 deleted, then tarnctl disconnect") << "delete wg0"
                                                          << "tarnctl disconnect";
}

void TestKillSwitchWorld::armedDropBlocksUntilTheUserActs()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(QString, drop);
    QFETCH(QString, action);

    std::unique_ptr<TarnAppModel> model = makeModel(true);
    signIn(*model);
    WireGuardController *tunnel = model->wireGuard();

    // Armed connect: the block is in place and the tunnel carries traffic out.
    QCoro::waitFor(model->toggleConnection());
    QVERIFY2(tunnel->state().isConnected(), qPrintable(tunnel->state().message()));
    QVERIFY(tableHeld());
    const Run mark = run({ "wg", "show", "wg0", "fwmark" });
    const Run table = run({ "nft", "list", "table", "inet", "tarn_killswitch" });
    QVERIFY2(table.out.contains(
                 QStringLiteral("meta mark ")
                 + QStringLiteral("0x%1").arg(mark.out.trimmed().mid(2).toUInt(nullptr, 16), 8, 16, QLatin1Char('0'))
                 + QStringLiteral(" accept")),
             qPrintable(mark.out + table.out));
    const QString tunnelSource = tunnelAddress();
    QVERIFY(!tunnelSource.isEmpty());
    qsizetype before = m_listeners->seen.size();
    QVERIFY(connectsThroughNewTunnel(outside4));
    QVERIFY(waitUntil([&] { return m_listeners->seen.size() > before; }, 5000));
    QCOMPARE(m_listeners->seen.last(), QHostAddress(tunnelSource));

    // The tunnel dies under the app.
    if (drop == QStringLiteral("delete wg0")) {
        QCOMPARE(run({ "ip", "link", "del", "wg0" }).exitCode, 0);
    } else {
        const qint64 pid = wireguardGoForWg0();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    }
    QVERIFY(waitUntil([] { return ::if_nametoindex("wg0") == 0; }, 15000));
    QVERIFY(tableHeld());

    // The next check reports it, in the banner.
    QCoro::waitFor(tunnel->refreshLiveStatus());
    QCOMPARE(tunnel->state(), TunnelState::error(armedDrop));
    QTRY_COMPARE(model->errorMessage(), std::optional<QString>(armedDrop));

    // A process started now (tarnctl status, a restarted app) sees it too.
    {
        WireGuardController::Environment environment;
        environment.helperPath = QString::fromLatin1(tarn::build::builtHelperPath);
        environment.settings = std::make_shared<QSettings>(m_files.filePath("fresh.ini"), QSettings::IniFormat);
        environment.pollInterval = std::chrono::hours(1);
        WireGuardController fresh(environment);
        QCoro::waitFor(fresh.refreshLiveStatus());
        QCOMPARE(fresh.state(), TunnelState::error(armedDrop));
    }

    // Nothing leaves: TCP, UDP and DNS, over both families.
    QList<ProbeResult> results;
    QList<QHostAddress> leaked = probeBoth(&results);
    m_leakProbes += 8;
    QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("leaked to the outside from: ") + describe(leaked)));
    for (const ProbeResult &result : results) {
        QVERIFY(!result.tcpConnected);
        QVERIFY(!result.dnsTcpConnected);
        // Locally rejected: the datagrams never leave the socket.
        QVERIFY(!result.udpSent);
        QVERIFY(!result.dnsUdpSent);
    }

    // Another table that accepts everything on the same hook opens nothing.
    QCOMPARE(run({ "nft", "add", "table", "inet", "open_all" }).exitCode, 0);
    QCOMPARE(run({ "nft", "add", "chain", "inet", "open_all", "output",
                   "{ type filter hook output priority -100; policy accept; }" })
                 .exitCode,
             0);
    QCOMPARE(run({ "nft", "add", "rule", "inet", "open_all", "output", "accept" }).exitCode, 0);
    leaked = probeBoth();
    m_leakProbes += 8;
    run({ "nft", "delete", "table", "inet", "open_all" });
    QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("leaked past an accept-all table: ") + describe(leaked)));

    if (action == QStringLiteral("connect")) {
        // Connect releases the block, registers (which needs the service) and
        // brings a new tunnel up behind a new block.
        QCoro::waitFor(model->toggleConnection());
        QVERIFY2(tunnel->state().isConnected(), qPrintable(tunnel->state().message()));
        QVERIFY(model->errorMessage() != std::optional<QString>(armedDrop));
        QVERIFY(tableHeld());
        before = m_listeners->seen.size();
        QVERIFY(connectsThroughNewTunnel(outside4));
        QVERIFY(waitUntil([&] { return m_listeners->seen.size() > before; }, 5000));
        QCOMPARE(m_listeners->seen.last(), QHostAddress(tunnelAddress()));

        // Disconnect: the block goes with the tunnel and traffic flows directly.
        QCoro::waitFor(model->toggleConnection());
        QCOMPARE(tunnel->state(), TunnelState::disconnected());
        QVERIFY(!tableHeld());
    } else if (action == QStringLiteral("revoke")) {
        const std::optional<QString> active = model->activeDeviceId();
        QVERIFY(active);
        VpnDevice device;
        device.id = *active;
        // The revocation reaches the service only once the block is released.
        QCoro::waitFor(model->revokeDevice(device));
        QCOMPARE(model->errorMessage(), std::nullopt);
        QCOMPARE(model->activeDeviceId(), std::nullopt);
        QVERIFY(!tableHeld());
    } else if (action == QStringLiteral("tarnctl disconnect")) {
        // The command, on a model of its own as a new tarnctl process has:
        // the block is lifted, and it says so.
        std::unique_ptr<TarnAppModel> command = makeModel(true);
        const ctl::ParseResult parsed = ctl::parseArguments({ QStringLiteral("disconnect") });
        QVERIFY(parsed.invocation);
        const ctl::Outcome outcome = QCoro::waitFor(ctl::runInvocation(command.get(), *parsed.invocation, {}));
        QVERIFY2(outcome.exitCode == ctl::exitSuccess, qPrintable(outcome.err));
        QCOMPARE(outcome.out.trimmed(), QStringLiteral("Disconnected."));
        QVERIFY(!tableHeld());
    } else {
        QCoro::waitFor(model->signOut());
        QVERIFY(!model->isSignedIn());
        QVERIFY(!tableHeld());
    }
    QVERIFY(!QFileInfo::exists(QStringLiteral("/run/tarn-killswitch")));
    const QList<QHostAddress> direct = probeBoth();
    QVERIFY2(direct.count(clientVeth4) == 4 && direct.count(clientVeth6) == 4, qPrintable(describe(direct)));
    qInfo("armed: %d probes to the outside address while the block held, none leaked", m_leakProbes);
}

void TestKillSwitchWorld::unarmedDropIsAPlainDisconnect()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    std::unique_ptr<TarnAppModel> model = makeModel(false);
    signIn(*model);
    WireGuardController *tunnel = model->wireGuard();

    QCoro::waitFor(model->toggleConnection());
    QVERIFY2(tunnel->state().isConnected(),
             qPrintable(tunnel->state().message() + u' ' + model->errorMessage().value_or(QString())));
    QVERIFY(!tableHeld());
    const qsizetype before = m_listeners->seen.size();
    QVERIFY(connectsThroughNewTunnel(outside4));
    QVERIFY(waitUntil([&] { return m_listeners->seen.size() > before; }, 5000));
    QCOMPARE(m_listeners->seen.last(), QHostAddress(tunnelAddress()));

    QCOMPARE(run({ "ip", "link", "del", "wg0" }).exitCode, 0);
    QCoro::waitFor(tunnel->refreshLiveStatus());
    QCOMPARE(tunnel->state(), TunnelState::disconnected());
    QTest::qWait(100);
    QCOMPARE(model->errorMessage(), std::nullopt);
    QVERIFY(!tableHeld());
    // Without the switch, traffic goes straight out: what the block stops.
    const QList<QHostAddress> direct = probeBoth();
    QVERIFY2(direct.count(clientVeth4) == 4 && direct.count(clientVeth6) == 4, qPrintable(describe(direct)));
}

int main(int argc, char *argv[])
{
    g_skipReason = prepareProcess();
    QCoreApplication app(argc, argv);
    TestKillSwitchWorld test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_killswitch_world.moc"
