// The kill switch for real, run inside the world of scripts/e2e-world.sh: the
// application model on the simulator, the root helper, wg-quick and
// wireguard-go on this (client) side, and an "outside" host in the server
// namespace: 198.51.100.7 and 2001:db8:7::7 with TCP, UDP, DNS and DHCP
// listeners that record who reached them. A leak is any probe those listeners
// see while the block should hold. The simulator hands out its WireGuard
// server by a name only the world's DNS server (10.99.0.1) knows. This process
// also takes a private /run and its own /etc/resolv.conf, so the helper's
// files and lookups stay in the world.

#include "BuildConfig.h"
#include "CommandRun.h"
#include "CtlCommandLine.h"
#include "CtlSession.h"
#include "DnsResponder.h"
#include "RememberedAddresses.h"
#include "RootSandbox.h"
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
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/mount.h>
#include <sys/socket.h>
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
constexpr quint16 dhcpServerPort = 67;
const QString armedDrop = QStringLiteral("Tunnel dropped while kill switch armed.");
const QString rulesMissing = QStringLiteral("Kill switch is not blocking: its firewall rules were removed.");
const QString lockdownLine = QStringLiteral("Lockdown: traffic outside the tunnel is blocked.");
const QString lockdownMarker = QStringLiteral("/var/lib/tarn/lockdown");
// The simulator as the app reaches it: the address the lockdown records.
const QHostAddress simulator4(QStringLiteral("10.99.0.1"));
constexpr quint16 simulatorPort = 8080;
constexpr quint16 serviceHostOtherPort = 22;
// A second user at the desk, and the user who locks down in the cases that need one.
constexpr uid_t secondUser = 2000;
constexpr uid_t deskUser = 1000;
// Another user's programs, for probes that must not pass as the user who locked down.
constexpr uid_t otherUser = 65534;
// What the simulator gives as every region's endpoint host.
const QByteArray serverName = "tarn-vpn.world.test";
// The service by a name the world's DNS server knows (the simulator's address).
const QByteArray serviceName = "api.world.test";
const QString tunnel = QStringLiteral("tarn0");

QString g_skipReason;

using testsupport::inNamespace;
using testsupport::systemError;
using Run = testsupport::CommandRun;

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
    // The world's network namespace is already this process's own.
    if (QString problem = rootsandbox::enter(rootsandbox::Network::shared); !problem.isEmpty())
        return problem;
    // The helper lets through the service its own configuration names: the simulator.
    if (QString problem = rootsandbox::layHelperConfig(qEnvironmentVariable("TARN_API_BASE")); !problem.isEmpty())
        return problem;
    // Lookups go to the world's own DNS server, and nowhere else.
    QFile resolver(QStringLiteral("/run/world-resolv.conf"));
    if (!resolver.open(QIODevice::WriteOnly)
        || resolver.write("nameserver 10.99.0.1\noptions timeout:1 attempts:1\n") <= 0)
        return QStringLiteral("cannot write the world's resolv.conf");
    resolver.close();
    if (::mount("/run/world-resolv.conf", "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return systemError("laying the world's resolv.conf over /etc/resolv.conf");
    if (::mount("tarn-wireguard-etc", "/etc/wireguard", "tmpfs", 0, "mode=700") != 0)
        return systemError("mounting a private /etc/wireguard");
    return QString();
}

bool tableHeld()
{
    return run({ "nft", "list", "table", "inet", "tarn_killswitch" }).exitCode == 0;
}

// The outside host's listeners; each remembers every peer that reached it.
class OutsideListeners : public QObject
{
public:
    QList<QHostAddress> seen;

    bool listen()
    {
        // Another port on the service's own host, which no exception may open.
        auto *otherPort = new QTcpServer(this);
        if (!otherPort->listen(simulator4, serviceHostOtherPort))
            return false;
        connect(otherPort, &QTcpServer::newConnection, this, [this, otherPort] {
            while (QTcpSocket *socket = otherPort->nextPendingConnection()) {
                seen.append(socket->peerAddress());
                socket->disconnectFromHost();
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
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
            for (quint16 port : { udpPort, dnsPort, dhcpServerPort }) {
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

// The world's DNS server on 10.99.0.1: it knows the WireGuard server's name,
// by the family the case asks for, or knows nothing at all.
class WorldDns : public testsupport::DnsResponder
{
public:
    enum class Answer { ipv4, ipv6, unknown };
    Answer answer = Answer::ipv4;

    WorldDns()
        : DnsResponder([this](const testsupport::DnsQuestion &question) { return answerTo(question); })
    { }

    bool listen() { return DnsResponder::listen(QHostAddress(QStringLiteral("10.99.0.1")), dnsPort); }

private:
    // One answer when the name and type are ours.
    testsupport::DnsAnswer answerTo(const testsupport::DnsQuestion &question) const
    {
        const QByteArray &name = question.name;
        testsupport::DnsAnswer found;
        found.ttl = 60;
        if (name == serverName && answer == Answer::ipv4 && question.type == 1)
            found.record = QByteArray::fromHex("0a630001");
        if (name == serverName && answer == Answer::ipv6 && question.type == 28)
            found.record = QByteArray::fromHex("fd990000000000000000000000000001");
        if (name == serviceName && question.type == 1)
            found.record = QByteArray::fromHex("0a630001");
        found.nameExists = (name == serverName && answer != Answer::unknown) || name == serviceName;
        return found;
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

// Sockets made inside are another user's (the file-system user names a
// socket's owner), so the table sees that user's programs.
template<typename Work> void asUser(uid_t user, Work work)
{
    const uid_t before = uid_t(::setfsuid(user));
    work();
    ::setfsuid(before);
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

// The pid of the wireguard-go process that serves the tunnel on this side.
// "net:[inode]", which names a network namespace.
QByteArray networkNamespaceOf(const QByteArray &process)
{
    char target[64] = {};
    const ssize_t length = ::readlink(("/proc/" + process + "/ns/net").constData(), target, sizeof target - 1);
    return length > 0 ? QByteArray(target, length) : QByteArray();
}

// Ours only: a world in another network namespace may run its own.
qint64 wireguardGoForTunnel()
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
        if (!argv.isEmpty() && argv.first().endsWith("wireguard-go") && argv.contains(tunnel.toLatin1())
            && networkNamespaceOf(entry.toLatin1()) == ourNamespace)
            return pid;
    }
    return 0;
}

} // namespace

// Runs the helper from the build tree by hand, as root.
// Most cases wait with this process's event loop stopped, so that nothing of
// the model moves while the helper runs; a helper that looks a name up needs
// the world's DNS server, which answers from that loop.
enum class WhileHelperRuns { holdStill, answerLookups };

Run helper(const QString &verb, const QByteArray &input = {}, WhileHelperRuns meanwhile = WhileHelperRuns::holdStill)
{
    QProcess process;
    process.start(QString::fromLatin1(tarn::build::builtHelperPath), { verb });
    process.write(input);
    process.closeWriteChannel();
    Run result;
    const bool ended = meanwhile == WhileHelperRuns::holdStill
        ? process.waitForFinished(60000)
        : QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000);
    if (!ended)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The helper as pkexec runs it for a user: PKEXEC_UID names the caller.
Run helperFor(uid_t user, const QString &verb, const QByteArray &input = {})
{
    QProcess process;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(user));
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    process.setProcessEnvironment(environment);
    process.start(QString::fromLatin1(tarn::build::builtHelperPath), { verb });
    process.write(input);
    process.closeWriteChannel();
    Run result;
    // The world's DNS server answers from this process's event loop: it runs while the helper does.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60000))
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// A TCP connection bound to one interface (SO_BINDTODEVICE), as any program
// may ask for: whether it was accepted within two seconds.
bool tcpConnectsOn(const char *device, const QHostAddress &address, quint16 port)
{
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, socklen_t(std::strlen(device))) != 0)
        return false;
    sockaddr_storage peer {};
    socklen_t length = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&peer);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6->sin6_addr, &bytes, 16);
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&peer);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof *in4;
    }
    if (::connect(fd, reinterpret_cast<sockaddr *>(&peer), length) == 0)
        return true;
    if (errno != EINPROGRESS)
        return false;
    pollfd waiting { fd, POLLOUT, 0 };
    if (::poll(&waiting, 1, 2000) != 1)
        return false;
    int error = 0;
    socklen_t size = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// A DNS query over UDP (optionally bound to a device): whether it could be sent.
bool sendDnsQuery(const QHostAddress &server, const char *device = nullptr)
{
    static const QByteArray query = QByteArray::fromHex("123401000001000000000000076578616d706c6503636f6d0000010001");
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    if (device && ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, socklen_t(std::strlen(device))) != 0)
        return false;
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(53);
    peer.sin_addr.s_addr = htonl(server.toIPv4Address());
    return ::sendto(fd, query.constData(), size_t(query.size()), 0, reinterpret_cast<sockaddr *>(&peer), sizeof peer)
        > 0;
}

QString tableText()
{
    return run({ "nft", "list", "table", "inet", "tarn_killswitch" }).out;
}

// The block line of the helper's status report, wherever the tunnel's lines leave it.
QString reportedBlock()
{
    const QStringList lines = helper(QStringLiteral("status")).out.split(u'\n');
    const auto block
        = std::find_if(lines.begin(), lines.end(), [](const QString &line) { return line.startsWith(u"block "); });
    return block == lines.end() ? QString() : *block;
}

bool interfacePresent(const QString &name)
{
    return ::if_nametoindex(QFile::encodeName(name).constData()) != 0;
}

// What arrives from this side on the server side's end of the LAN, counted
// by the server's own table: TCP to the service, WireGuard, neighbour
// discovery, and everything else.
class WireRecorder
{
public:
    explicit WireRecorder(QString serverNet)
        : m_inServer { "nsenter", "--net=" + serverNet, "--" }
    { }
    ~WireRecorder() { run(m_inServer + QStringList { "nft", "delete", "table", "inet", "tarn_world_wire" }); }

    QString start()
    {
        for (const QStringList &step : QList<QStringList> {
                 { "nft", "add", "table", "inet", "tarn_world_wire" },
                 { "nft", "add", "counter", "inet", "tarn_world_wire", "service" },
                 { "nft", "add", "counter", "inet", "tarn_world_wire", "wireguard" },
                 { "nft", "add", "counter", "inet", "tarn_world_wire", "other" },
                 { "nft", "add chain inet tarn_world_wire seen { type filter hook prerouting priority -400; }" },
                 { "nft", "add rule inet tarn_world_wire seen iifname != \"tvs\" accept" },
                 { "nft",
                   "add rule inet tarn_world_wire seen ip daddr 10.99.0.1 tcp dport 8080 counter name "
                   "\"service\" accept" },
                 { "nft", "add rule inet tarn_world_wire seen udp dport 51820 counter name \"wireguard\" accept" },
                 { "nft",
                   "add rule inet tarn_world_wire seen icmpv6 type { nd-router-solicit, nd-neighbor-solicit, "
                   "nd-neighbor-advert } accept" },
                 { "nft", "add rule inet tarn_world_wire seen counter name \"other\" accept" },
             }) {
            const Run result = run(m_inServer + step);
            if (result.exitCode != 0)
                return step.join(u' ') + QStringLiteral(": ") + result.err;
        }
        return QString();
    }

    // Packets counted so far by the named counter; -1 when it cannot be read.
    qint64 packets(const char *counter) const
    {
        const Run listed
            = run(m_inServer
                  + QStringList { "nft", "list", "counter", "inet", "tarn_world_wire", QString::fromLatin1(counter) });
        const QStringList words = listed.out.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        const qsizetype at = words.indexOf(QStringLiteral("packets"));
        return listed.exitCode == 0 && at >= 0 && at + 1 < words.size() ? words.at(at + 1).toLongLong() : -1;
    }

private:
    QStringList m_inServer;
};

class TestKillSwitchWorld : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void armedConnectByName_data();
    void armedConnectByName();
    void armedConnectToAnUnknownName();
    void armedDropBlocksUntilTheUserActs_data();
    void armedDropBlocksUntilTheUserActs();
    void reconnectWithTheServiceUnreachable();
    void switchTurnedOnWhileConnected();
    void flushedRulesAreReportedAndReapplied();
    void aForeignTunnelIsNeverOurs();
    void helperRunsTakeTurns();
    void anotherUsersDhcpPortIsNoWayOut();
    void unarmedDropIsAPlainDisconnect();
    void disconnectWithoutTheUsersFile();
    void deadServerHealsBehindTheBlock();
    void lockdownHoldsWithoutTheTunnelAndAcrossACrash();
    void aCallerGetsOnlyTheServiceForItself_data();
    void aCallerGetsOnlyTheServiceForItself();
    void lockedDownNoDnsLeavesForAnyone();
    void connectedUnderLockdownOnlyTheTunnelLeaves();
    void armedDropThenUpByAddressOrName_data();
    void armedDropThenUpByAddressOrName();
    void theHelpersOwnLookupIsShutWhateverItFinds_data();
    void theHelpersOwnLookupIsShutWhateverItFinds();
    void lockedDownTheServiceByNameFromMemory_data();
    void lockedDownTheServiceByNameFromMemory();
    void cleanup();

private:
    // Healing is off unless asked for: most cases follow what the user does.
    // A healing model hears the server's silence within seconds.
    std::unique_ptr<TarnAppModel> makeModel(bool killSwitch, bool heals = false, const QString &origin = {});
    void signIn(TarnAppModel &model);
    // Signed in with no devices left over, and one Connect made; the case checks its outcome.
    std::unique_ptr<TarnAppModel> connectedModel(bool killSwitch);
    // Probes both outside addresses; what the listeners saw of it.
    QList<QHostAddress> probeBoth(QList<ProbeResult> *results = nullptr);
    // tarnctl with the arguments, on a model of its own as a new process has.
    ctl::Outcome tarnctl(const QStringList &arguments);
    // Probes while the block should hold; fails the case on any leak, and
    // says for the record how many probes were sent and what arrived.
    void expectNothingLeaves(const char *when);
    // The tunnel carries a connection to the outside host, from its own address.
    void expectTrafficThroughTunnel(int withinMilliseconds);
    QString tunnelAddress() const;

    QTemporaryDir m_files;
    std::unique_ptr<OutsideListeners> m_listeners;
    std::unique_ptr<WorldDns> m_dns;
    QString m_serverNet;
    int m_leakProbes = 0;
};

void TestKillSwitchWorld::initTestCase()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("kill switch world test skipped: ") + g_skipReason));
    const QString server = qEnvironmentVariable("TARN_WORLD_SERVER_PID");
    QVERIFY2(!server.isEmpty(), "the world names no server side");
    m_serverNet = QStringLiteral("/proc/%1/ns/net").arg(server);
    const QStringList inServer = { "nsenter", "--net=" + m_serverNet, "--" };

    // The outside host lives on the server side, reachable directly over the
    // veth pair (both families) and through the tunnel.
    for (const QStringList &step : QList<QStringList> {
             inServer + QStringList { "ip", "address", "add", "198.51.100.7/32", "dev", "lo" },
             inServer + QStringList { "ip", "address", "add", "2001:db8:7::7/128", "dev", "lo" },
             inServer + QStringList { "ip", "address", "add", "fd99::1/64", "dev", "tvs", "nodad" },
             { "ip", "address", "add", "fd99::2/64", "dev", "tvc", "nodad" },
             { "ip", "route", "add", "default", "via", "10.99.0.1" },
             { "ip", "-6", "route", "add", "default", "via", "fd99::1" },
             // The test's own "other user" may use the DHCP client's port.
             { "sysctl", "-qw", "net.ipv4.ip_unprivileged_port_start=0" },
         }) {
        const Run result = run(step);
        QVERIFY2(result.exitCode == 0, qPrintable(step.join(u' ') + QStringLiteral(": ") + result.err));
    }
    m_listeners = std::make_unique<OutsideListeners>();
    m_dns = std::make_unique<WorldDns>();
    bool listening = false;
    QVERIFY(inNamespace(m_serverNet, [&] { listening = m_listeners->listen() && m_dns->listen(); }));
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
    if (interfacePresent(tunnel))
        run({ "ip", "link", "del", tunnel });
    if (QFile::exists(lockdownMarker))
        helper(QString::fromLatin1(tarn::helper::verbLockdownOff));
    helper(QStringLiteral("down"));
    if (m_dns)
        m_dns->answer = WorldDns::Answer::ipv4;
}

std::unique_ptr<TarnAppModel> TestKillSwitchWorld::makeModel(bool killSwitch, bool heals, const QString &byName)
{
    auto settings = std::make_shared<QSettings>(m_files.filePath("settings.ini"), QSettings::IniFormat);
    settings->setValue("tarn.killSwitchEnabled", killSwitch);
    settings->setValue("tarn.autoReconnect", heals);
    // The simulator sits on the local network, which the full tunnel leaves
    // direct and the armed block shuts: a refresh while connected fails fast.
    const QString origin = byName.isEmpty() ? qEnvironmentVariable("TARN_API_BASE") : byName;

    TarnApiClient::Options apiOptions;
    apiOptions.origin = origin;
    apiOptions.homePath = QDir::homePath();
    apiOptions.allowedPlainHttpOrigin = origin;
    // The service by name keeps the addresses it learnt, as the app does across restarts.
    if (!byName.isEmpty())
        apiOptions.settings = settings;
    // A request on a connection kept from before the tunnel changed waits out
    // the idle time-out; a short one keeps the cases quick.
    apiOptions.idleTimeout = std::chrono::seconds(2);
    apiOptions.totalTimeout = std::chrono::seconds(4);

    WireGuardController::Environment environment;
    environment.helperPath = QString::fromLatin1(tarn::build::builtHelperPath);
    environment.settings = settings;
    environment.pollInterval = heals ? std::chrono::milliseconds(500) : std::chrono::hours(1);
    if (heals)
        environment.replyThreshold = std::chrono::seconds(3);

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

std::unique_ptr<TarnAppModel> TestKillSwitchWorld::connectedModel(bool killSwitch)
{
    std::unique_ptr<TarnAppModel> model = makeModel(killSwitch);
    signIn(*model);
    QCoro::waitFor(model->toggleConnection());
    return model;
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

void TestKillSwitchWorld::expectNothingLeaves(const char *when)
{
    QList<ProbeResult> results;
    const QList<QHostAddress> leaked = probeBoth(&results);
    m_leakProbes += 8;
    qInfo("%s: 8 probes (TCP, UDP, DNS over UDP and TCP; IPv4 and IPv6), reached the outside host: %s", when,
          leaked.isEmpty() ? "nothing" : qPrintable(describe(leaked)));
    QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("leaked to the outside from: ") + describe(leaked)));
    for (const ProbeResult &result : results) {
        QVERIFY(!result.tcpConnected);
        QVERIFY(!result.dnsTcpConnected);
    }
}

void TestKillSwitchWorld::expectTrafficThroughTunnel(int withinMilliseconds)
{
    // wg-quick makes the interface before it gives it its address.
    QString source;
    QVERIFY2(waitUntil([&] { return !(source = tunnelAddress()).isEmpty(); }, withinMilliseconds),
             "the tunnel has no address");
    const qsizetype before = m_listeners->seen.size();
    QVERIFY2(waitUntil([&] { return tcpConnects(outside4, tcpPort); }, withinMilliseconds),
             "no connection through the tunnel in time");
    QVERIFY(waitUntil([&] { return m_listeners->seen.size() > before; }, 5000));
    QCOMPARE(m_listeners->seen.last(), QHostAddress(source));
}

ctl::Outcome TestKillSwitchWorld::tarnctl(const QStringList &arguments)
{
    std::unique_ptr<TarnAppModel> command = makeModel(false);
    const ctl::ParseResult parsed = ctl::parseArguments(arguments);
    if (!parsed.invocation)
        return { ctl::exitUsage, {}, arguments.join(u' ') + QStringLiteral(": not a tarnctl command") };
    return QCoro::waitFor(ctl::runInvocation(command.get(), *parsed.invocation, {}));
}

QString TestKillSwitchWorld::tunnelAddress() const
{
    const Run result = run({ "ip", "-4", "-o", "address", "show", "dev", tunnel });
    const QStringList fields = result.out.split(u' ', Qt::SkipEmptyParts);
    const qsizetype inet = fields.indexOf(QStringLiteral("inet"));
    return inet >= 0 && inet + 1 < fields.size() ? fields.at(inet + 1).section(u'/', 0, 0) : QString();
}

void TestKillSwitchWorld::armedConnectByName_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("endpoint");
    QTest::newRow("name with an IPv4 address") << int(WorldDns::Answer::ipv4) << "10.99.0.1:51820";
    QTest::newRow("name with an IPv6 address only") << int(WorldDns::Answer::ipv6) << "[fd99::1]:51820";
}

// The name is looked up before the block goes in, and the block already
// accepts the tunnel's mark: traffic flows as soon as the connect says so.
void TestKillSwitchWorld::armedConnectByName()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(int, answer);
    QFETCH(QString, endpoint);
    m_dns->answer = WorldDns::Answer(answer);
    std::unique_ptr<TarnAppModel> model = makeModel(true);
    signIn(*model);

    QCoro::waitFor(model->toggleConnection());
    QVERIFY2(model->wireGuard()->state().isConnected(), qPrintable(model->wireGuard()->state().message()));
    QVERIFY(model->wireGuard()->killSwitchBlocking());
    QVERIFY(tableHeld());
    const Run peers = run({ "wg", "show", tunnel, "endpoints" });
    QVERIFY2(peers.out.contains(endpoint), qPrintable(peers.out));
    // Within 2 s of the notice, well before WireGuard's 5-s retry of a lost handshake.
    expectTrafficThroughTunnel(2000);
    qInfo("connected by name to %s; traffic through the tunnel within 2 s", qPrintable(endpoint));

    QCoro::waitFor(model->toggleConnection());
    QVERIFY(!tableHeld());
}

// A name nobody knows refuses the connect before anything changes.
void TestKillSwitchWorld::armedConnectToAnUnknownName()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    m_dns->answer = WorldDns::Answer::unknown;
    std::unique_ptr<TarnAppModel> model = makeModel(true);
    signIn(*model);

    QCoro::waitFor(model->toggleConnection());
    const TunnelState state = model->wireGuard()->state();
    QCOMPARE(state.kind(), TunnelState::Kind::Error);
    QCOMPARE(state.message(),
             QStringLiteral("The server's address %1 could not be found.").arg(QString::fromLatin1(serverName)));
    QVERIFY(!tableHeld());
    QVERIFY(!interfacePresent(tunnel));
    QVERIFY(!model->wireGuard()->killSwitchBlocking());
    qInfo("unknown name: refused, no table, no tunnel; the machine is as it was");
}

void TestKillSwitchWorld::armedDropBlocksUntilTheUserActs_data()
{
    QTest::addColumn<QString>("drop");
    QTest::addColumn<QString>("action");
    QTest::newRow("tunnel deleted, then Connect") << "delete"
                                                  << "connect";
    QTest::newRow("wireguard-go killed, then Connect") << "kill wireguard-go"
                                                       << "connect";
    QTest::newRow("tunnel deleted, then revoke this device") << "delete"
                                                             << "revoke";
    QTest::newRow("tunnel deleted, then sign out") << "delete"
                                                   << "sign out";
    QTest::newRow("tunnel deleted, then tarnctl disconnect") << "delete"
                                                             << "tarnctl disconnect";
}

void TestKillSwitchWorld::armedDropBlocksUntilTheUserActs()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(QString, drop);
    QFETCH(QString, action);

    // Armed connect: the block is in place, with the mark the tunnel uses, and it carries traffic out.
    std::unique_ptr<TarnAppModel> model = connectedModel(true);
    WireGuardController *wireGuard = model->wireGuard();
    QVERIFY2(wireGuard->state().isConnected(), qPrintable(wireGuard->state().message()));
    QVERIFY(tableHeld());
    const Run mark = run({ "wg", "show", tunnel, "fwmark" });
    const Run table = run({ "nft", "list", "table", "inet", "tarn_killswitch" });
    QVERIFY2(table.out.contains(
                 QStringLiteral("meta mark ")
                 + QStringLiteral("0x%1").arg(mark.out.trimmed().mid(2).toUInt(nullptr, 16), 8, 16, QLatin1Char('0'))
                 + QStringLiteral(" accept")),
             qPrintable(mark.out + table.out));
    expectTrafficThroughTunnel(2000);

    // The tunnel dies under the app.
    if (drop == QStringLiteral("delete")) {
        QCOMPARE(run({ "ip", "link", "del", tunnel }).exitCode, 0);
    } else {
        const qint64 pid = wireguardGoForTunnel();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    }
    QVERIFY(waitUntil([] { return !interfacePresent(tunnel); }, 15000));
    QVERIFY(tableHeld());

    // The next check reports it, in the banner.
    QCoro::waitFor(wireGuard->refreshLiveStatus());
    QCOMPARE(wireGuard->state(), TunnelState::error(armedDrop));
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

    expectNothingLeaves("armed drop");

    // Another table that accepts everything on the same hook opens nothing.
    QCOMPARE(run({ "nft", "add", "table", "inet", "open_all" }).exitCode, 0);
    QCOMPARE(run({ "nft", "add", "chain", "inet", "open_all", "output",
                   "{ type filter hook output priority -100; policy accept; }" })
                 .exitCode,
             0);
    QCOMPARE(run({ "nft", "add", "rule", "inet", "open_all", "output", "accept" }).exitCode, 0);
    const QList<QHostAddress> leaked = probeBoth();
    m_leakProbes += 8;
    run({ "nft", "delete", "table", "inet", "open_all" });
    QVERIFY2(leaked.isEmpty(), qPrintable(QStringLiteral("leaked past an accept-all table: ") + describe(leaked)));

    if (action == QStringLiteral("connect")) {
        // Connect keeps the block: the registration goes through a narrow
        // opening, and the new tunnel comes up behind a fresh block. The
        // server's address was learnt at the first connect, so nothing at all
        // is looked up from behind the block.
        const int queriesBefore = m_dns->queries;
        QCoro::waitFor(model->toggleConnection());
        QVERIFY2(wireGuard->state().isConnected(), qPrintable(wireGuard->state().message()));
        QVERIFY(model->errorMessage() != std::optional<QString>(armedDrop));
        QCOMPARE(m_dns->queries, queriesBefore);
        QVERIFY(tableHeld());
        // The opening and root's own way to the resolver are shut again.
        for (const char *set : { "open4", "open6", "resolver4", "resolver6" }) {
            const Run sets = run({ "nft", "list", "set", "inet", "tarn_killswitch", set });
            QVERIFY2(sets.exitCode == 0 && !sets.out.contains("elements"), qPrintable(sets.out + sets.err));
        }
        qInfo("armed, dropped, Connect to a remembered server: %d lookups reached the world's server",
              m_dns->queries - queriesBefore);
        expectTrafficThroughTunnel(2000);

        // Disconnect: the block goes with the tunnel and traffic flows directly.
        QCoro::waitFor(model->toggleConnection());
        QCOMPARE(wireGuard->state(), TunnelState::disconnected());
        QVERIFY(!tableHeld());
    } else if (action == QStringLiteral("revoke")) {
        const std::optional<QString> active = model->activeDeviceId();
        QVERIFY(active);
        VpnDevice device;
        device.id = *active;
        // Revoking the device the tunnel used lifts its block first.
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
    const QList<QHostAddress> direct = probeBoth();
    QVERIFY2(direct.count(clientVeth4) == 4 && direct.count(clientVeth6) == 4, qPrintable(describe(direct)));
    qInfo("armed: %d probes to the outside address while the block held, none leaked", m_leakProbes);
}

// A hostile network can keep the service away: the block holds all along.
void TestKillSwitchWorld::reconnectWithTheServiceUnreachable()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    std::unique_ptr<TarnAppModel> model = connectedModel(true);
    WireGuardController *wireGuard = model->wireGuard();
    QVERIFY2(wireGuard->state().isConnected(), qPrintable(wireGuard->state().message()));
    QCOMPARE(run({ "ip", "link", "del", tunnel }).exitCode, 0);
    QCoro::waitFor(wireGuard->refreshLiveStatus());
    QCOMPARE(wireGuard->state(), TunnelState::error(armedDrop));

    // The service's port goes silent on the server side.
    const QStringList inServer = { "nsenter", "--net=" + m_serverNet, "--" };
    QCOMPARE(run(inServer + QStringList { "nft", "add", "table", "inet", "hostile" }).exitCode, 0);
    QCOMPARE(run(inServer
                 + QStringList { "nft", "add", "chain", "inet", "hostile", "input",
                                 "{ type filter hook input priority -50; policy accept; }" })
                 .exitCode,
             0);
    QCOMPARE(
        run(inServer + QStringList { "nft", "add", "rule", "inet", "hostile", "input", "tcp", "dport", "8080", "drop" })
            .exitCode,
        0);
    const auto restore = qScopeGuard([&] {
        run(inServer + QStringList { "nft", "delete", "table", "inet", "hostile" });
    });

    // The table is checked while the connect runs, as well as after it.
    bool everLifted = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { everLifted = everLifted || !tableHeld(); });
    watch.start(200);
    QCoro::waitFor(model->toggleConnection());
    watch.stop();
    QVERIFY(!everLifted);
    QVERIFY(tableHeld());
    QVERIFY(!wireGuard->state().isConnected());
    QVERIFY(model->errorMessage().has_value());
    // The opening was closed again.
    const Run sets = run({ "nft", "list", "set", "inet", "tarn_killswitch", "service4" });
    QVERIFY2(!sets.out.contains("elements"), qPrintable(sets.out));
    expectNothingLeaves("drop, then Connect with the service unreachable");
}

// Turning the switch on while connected blocks at once; a drop then says so
// only with the table there.
void TestKillSwitchWorld::switchTurnedOnWhileConnected()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    std::unique_ptr<TarnAppModel> model = connectedModel(false);
    WireGuardController *wireGuard = model->wireGuard();
    QVERIFY2(wireGuard->state().isConnected(), qPrintable(wireGuard->state().message()));
    QVERIFY(!tableHeld());

    QCoro::waitFor(model->setKillSwitch(true));
    QVERIFY(wireGuard->killSwitchBlocking());
    QVERIFY(tableHeld());
    expectTrafficThroughTunnel(2000);

    QCOMPARE(run({ "ip", "link", "del", tunnel }).exitCode, 0);
    QCoro::waitFor(wireGuard->refreshLiveStatus());
    QVERIFY(tableHeld());
    QCOMPARE(wireGuard->state(), TunnelState::error(armedDrop));
    expectNothingLeaves("switch turned on while connected, then the tunnel deleted");

    // Off lifts it.
    QCoro::waitFor(model->setKillSwitch(false));
    QVERIFY(!tableHeld());
    QCOMPARE(wireGuard->state(), TunnelState::disconnected());
}

// What restarting the distribution's firewall does: the app says so, and one press restores the block.
void TestKillSwitchWorld::flushedRulesAreReportedAndReapplied()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    std::unique_ptr<TarnAppModel> model = connectedModel(true);
    WireGuardController *wireGuard = model->wireGuard();
    QVERIFY2(wireGuard->state().isConnected(), qPrintable(wireGuard->state().message()));
    QVERIFY(wireGuard->killSwitchBlocking());

    QCOMPARE(run({ "nft", "flush", "ruleset" }).exitCode, 0);
    QCoro::waitFor(wireGuard->refreshLiveStatus(true));
    QVERIFY(!wireGuard->killSwitchBlocking());
    QVERIFY(wireGuard->killSwitchRulesMissing());
    QTRY_COMPARE(model->errorMessage(), std::optional<QString>(rulesMissing));
    QCOMPARE(reportedBlock(), QStringLiteral("block missing"));

    QCoro::waitFor(model->reapplyKillSwitch());
    QVERIFY(wireGuard->killSwitchBlocking());
    QVERIFY(tableHeld());
    QCOMPARE(model->errorMessage(), std::nullopt);
    expectTrafficThroughTunnel(2000);

    // Gone again, and this time the tunnel too: still no way out.
    QCOMPARE(run({ "ip", "link", "del", tunnel }).exitCode, 0);
    QCoro::waitFor(wireGuard->refreshLiveStatus());
    QCOMPARE(wireGuard->state(), TunnelState::error(armedDrop));
    expectNothingLeaves("rules flushed, re-applied, then the tunnel deleted");
}

// An administrator's own wg0 (a split tunnel from /etc/wireguard) is not ours.
void TestKillSwitchWorld::aForeignTunnelIsNeverOurs()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    const QByteArray key = run({ "wg", "genkey" }).out.trimmed().toLatin1();
    QFile config(QStringLiteral("/etc/wireguard/wg0.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write("[Interface]\nPrivateKey = " + key
                 + "\nAddress = 10.77.0.2/32\nPostUp = touch /run/foreign-up\nPostDown = touch /run/foreign-down\n\n"
                   "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = 10.99.0.1:51999\n"
                   "AllowedIPs = 10.77.0.0/24\n");
    config.close();
    const Run up = run({ "wg-quick", "up", "wg0" });
    QVERIFY2(up.exitCode == 0, qPrintable(up.err));
    const auto removeForeign = qScopeGuard([] { run({ "wg-quick", "down", "wg0" }); });
    QVERIFY(QFile::exists(QStringLiteral("/run/foreign-up")));

    // Seen, named, and not taken for ours.
    std::unique_ptr<TarnAppModel> model = makeModel(false);
    WireGuardController *wireGuard = model->wireGuard();
    QCoro::waitFor(wireGuard->refreshLiveStatus(true));
    QVERIFY(!wireGuard->state().isConnected());
    QCOMPARE(wireGuard->lastStatusNote(),
             std::optional<QString>(QStringLiteral("Another WireGuard tunnel (wg0) is up.")));

    // Connect and Disconnect act on ours only.
    signIn(*model);
    QCoro::waitFor(model->toggleConnection());
    QVERIFY2(wireGuard->state().isConnected(), qPrintable(wireGuard->state().message()));
    QVERIFY(interfacePresent(QStringLiteral("wg0")));
    QCoro::waitFor(model->toggleConnection());
    QCOMPARE(wireGuard->state(), TunnelState::disconnected());
    QVERIFY(!interfacePresent(tunnel));
    QVERIFY(interfacePresent(QStringLiteral("wg0")));
    QVERIFY2(!QFile::exists(QStringLiteral("/run/foreign-down")), "the other tunnel's hook ran");
    qInfo("foreign wg0: never reported as ours, up through Connect and Disconnect, its hooks untouched");
}

// One helper at a time: a run waits for the lock, and many at once end in a
// state that matches what the last one reported.
void TestKillSwitchWorld::helperRunsTakeTurns()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFile lock(QStringLiteral("/run/tarn/lock"));
    QVERIFY(helper(QStringLiteral("status")).exitCode == 0);
    QVERIFY(lock.open(QIODevice::ReadWrite));
    QCOMPARE(::flock(lock.handle(), LOCK_EX), 0);
    QProcess waiting;
    waiting.start(QString::fromLatin1(tarn::build::builtHelperPath), { QStringLiteral("arm") });
    waiting.closeWriteChannel();
    QVERIFY(!waiting.waitForFinished(800));
    QVERIFY(!tableHeld());
    QCOMPARE(::flock(lock.handle(), LOCK_UN), 0);
    QVERIFY(waiting.waitForFinished(10000));
    QCOMPARE(waiting.exitCode(), 0);
    QVERIFY(tableHeld());

    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 8; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(QString::fromLatin1(tarn::build::builtHelperPath),
                       { i % 2 == 0 ? QStringLiteral("release") : QStringLiteral("arm") });
        process->closeWriteChannel();
        runs.push_back(std::move(process));
    }
    for (const auto &process : runs) {
        QVERIFY(process->waitForFinished(30000));
        QCOMPARE(process->exitCode(), 0);
    }
    const QString block = reportedBlock();
    QVERIFY2(block == QLatin1String(tableHeld() ? "block held" : "block off"), qPrintable(block));
    helper(QStringLiteral("release"));
}

// DHCP may pass the block for root's sockets only.
void TestKillSwitchWorld::anotherUsersDhcpPortIsNoWayOut()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QCOMPARE(helper(QStringLiteral("arm")).exitCode, 0);
    QVERIFY(tableHeld());
    const auto sendFromPort68 = [&](const QStringList &asUser) {
        const qsizetype before = m_listeners->seen.size();
        const QString script = QStringLiteral("import socket\n"
                                              "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                              "s.bind(('0.0.0.0', 68))\n"
                                              "try:\n"
                                              "    s.sendto(b'probe', ('198.51.100.7', 67))\n"
                                              "except OSError:\n"
                                              "    pass\n");
        run(asUser + QStringList { "python3", "-c", script });
        QTest::qWait(500);
        return m_listeners->seen.mid(before);
    };
    // Root's renewal passes: the probe can see one.
    QCOMPARE(sendFromPort68({}).size(), 1);
    const QList<QHostAddress> leaked
        = sendFromPort68({ "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--" });
    qInfo("another user's socket on port 68: reached the outside host: %s",
          leaked.isEmpty() ? "nothing" : qPrintable(describe(leaked)));
    QVERIFY2(leaked.isEmpty(), qPrintable(describe(leaked)));
    helper(QStringLiteral("release"));
}

void TestKillSwitchWorld::unarmedDropIsAPlainDisconnect()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    std::unique_ptr<TarnAppModel> model = makeModel(false);
    signIn(*model);
    WireGuardController *wireGuard = model->wireGuard();

    QCoro::waitFor(model->toggleConnection());
    QVERIFY2(wireGuard->state().isConnected(),
             qPrintable(wireGuard->state().message() + u' ' + model->errorMessage().value_or(QString())));
    QVERIFY(!tableHeld());
    expectTrafficThroughTunnel(12000);

    QCOMPARE(run({ "ip", "link", "del", tunnel }).exitCode, 0);
    QCoro::waitFor(wireGuard->refreshLiveStatus());
    QCOMPARE(wireGuard->state(), TunnelState::disconnected());
    QTest::qWait(100);
    QCOMPARE(model->errorMessage(), std::nullopt);
    QVERIFY(!tableHeld());
    // Without the switch, traffic goes straight out: what the block stops.
    const QList<QHostAddress> direct = probeBoth();
    QVERIFY2(direct.count(clientVeth4) == 4 && direct.count(clientVeth6) == 4, qPrintable(describe(direct)));
}

void TestKillSwitchWorld::disconnectWithoutTheUsersFile()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    std::unique_ptr<TarnAppModel> model = makeModel(false);
    signIn(*model);
    QCoro::waitFor(model->toggleConnection());
    QVERIFY2(model->wireGuard()->state().isConnected(), qPrintable(model->wireGuard()->state().message()));

    // The user's file is only the request; the helper brings down what it brought up.
    QVERIFY(QFile::remove(model->api()->wireGuardConfigPath()));
    QCoro::waitFor(model->toggleConnection());
    QCOMPARE(model->wireGuard()->state(), TunnelState::disconnected());
    QVERIFY(!interfacePresent(tunnel));
    QCoro::waitFor(model->wireGuard()->refreshLiveStatus(true));
    QCOMPARE(model->wireGuard()->state(), TunnelState::disconnected());
}

void TestKillSwitchWorld::deadServerHealsBehindTheBlock()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    std::unique_ptr<TarnAppModel> model = makeModel(true, true);
    signIn(*model);
    WireGuardController *wireGuard = model->wireGuard();
    QCoro::waitFor(model->toggleConnection());
    QVERIFY2(wireGuard->state().isConnected(), qPrintable(wireGuard->state().message()));
    expectTrafficThroughTunnel(5000);
    QSignalSpy alerts(model.get(), &TarnAppModel::alertRaised);

    // Something keeps sending, as a browser would; every datagram that
    // arrives says which way it came.
    QUdpSocket sender;
    QTimer traffic;
    QObject::connect(&traffic, &QTimer::timeout, &sender, [&sender] {
        sender.writeDatagram(QByteArrayLiteral("ping"), outside4, udpPort);
        sender.writeDatagram(QByteArrayLiteral("ping"), outside6, udpPort);
    });
    traffic.start(200);
    const qsizetype seenBefore = m_listeners->seen.size();

    // The server forgets this device: the tunnel is up and dead.
    const QString key = run({ "wg", "show", tunnel, "public-key" }).out.trimmed();
    QVERIFY(!key.isEmpty());
    // wireguard-go's control socket lives in the server side's own /run.
    const Run removed = run({ "nsenter", "--target", qEnvironmentVariable("TARN_WORLD_SERVER_PID"), "--net", "--mount",
                              "--", "wg", "set", "wgsrv", "peer", key, "remove" });
    QVERIFY2(removed.exitCode == 0, qPrintable(removed.err));

    QVERIFY2(waitUntil([&] { return wireGuard->state().isWithoutReply() || model->isReconnecting(); }, 20000),
             "the silent server was never noticed");
    // Healing registers a fresh device, which the service makes the server's
    // peer, and brings its tunnel up behind the block it never lifted.
    QVERIFY2(waitUntil([&] { return !model->isReconnecting() && wireGuard->state().isConnected(); }, 60000),
             qPrintable(wireGuard->state().message() + u' ' + model->errorMessage().value_or(QString())));
    QVERIFY(tableHeld());
    const QString healedAddress = tunnelAddress();
    QVERIFY(waitUntil([&] { return m_listeners->seen.mid(seenBefore).contains(QHostAddress(healedAddress)); }, 10000));
    traffic.stop();

    const QList<QHostAddress> seen = m_listeners->seen.mid(seenBefore);
    qInfo("dead server: %lld datagrams reached the outside host while the tunnel died and healed, none directly",
          qlonglong(seen.size()));
    QVERIFY2(!seen.contains(clientVeth4) && !seen.contains(clientVeth6), qPrintable(describe(seen)));
    QStringList summaries;
    for (const QList<QVariant> &alert : alerts)
        summaries.append(alert.first().value<DesktopAlert>().summary);
    QCOMPARE(summaries, (QStringList { QStringLiteral("Kill switch is blocking"), QStringLiteral("Reconnected") }));
}

// Lockdown, start to end: on while disconnected nothing leaves but the
// service at its recorded address; sign-in works; the app started at login
// connects by itself and traffic flows through the tunnel; the app killed
// and the tunnel gone, nothing leaves; tarnctl lockdown off, as root, lets
// traffic flow directly again.
void TestKillSwitchWorld::lockdownHoldsWithoutTheTunnelAndAcrossACrash()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    {
        std::unique_ptr<TarnAppModel> model = makeModel(false);
        signIn(*model);
    }

    const ctl::Outcome on = tarnctl({ QStringLiteral("lockdown"), QStringLiteral("on") });
    QVERIFY2(on.exitCode == ctl::exitSuccess, qPrintable(on.err));
    QCOMPARE(on.out, QStringLiteral("Lockdown: on\n") + lockdownLine + u'\n');
    QVERIFY(tableHeld());
    QFile marker(lockdownMarker);
    QVERIFY(marker.open(QIODevice::ReadOnly));
    // The address root looked up itself from its configuration, for root (who ran tarnctl here).
    QCOMPARE(marker.readAll(), QByteArray("tarn lockdown 2\nservice 10.99.0.1:8080\nuser 0\n"));
    QCOMPARE(QFileInfo(lockdownMarker).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());

    expectNothingLeaves("locked down, disconnected");
    QList<ProbeResult> results;
    QList<QHostAddress> leaked;
    asUser(otherUser, [&] { leaked = probeBoth(&results); });
    m_leakProbes += 8;
    qInfo("locked down, disconnected, another user's programs: 8 probes, reached the outside host: %s",
          leaked.isEmpty() ? "nothing" : qPrintable(describe(leaked)));
    QVERIFY2(leaked.isEmpty(), qPrintable(describe(leaked)));
    // The simulator's other port, and the world's DNS server, stay shut too.
    QVERIFY(!tcpConnects(simulator4, 8081));
    QVERIFY(!tcpConnects(simulator4, dnsPort));
    // The service at its recorded address answers.
    QVERIFY(tcpConnects(simulator4, simulatorPort));

    const ctl::Outcome status = tarnctl({ QStringLiteral("status") });
    QVERIFY2(status.out.startsWith(lockdownLine + u'\n'), qPrintable(status.out));
    QVERIFY2(status.out.contains(QStringLiteral("Lockdown:     On\n")), qPrintable(status.out));

    // Signing in reaches the service through the lockdown.
    {
        std::unique_ptr<TarnAppModel> model = makeModel(false);
        QCoro::waitFor(model->signOut());
        QVERIFY(tableHeld());
        QCoro::waitFor(model->signIn(seededAccount));
        QVERIFY2(model->isSignedIn(), qPrintable(model->errorMessage().value_or(QString())));
        QCOMPARE(model->lockdownLine(), lockdownLine);
        qInfo("locked down: signed in over TCP to %s:%d, the only address the table lets through",
              qPrintable(simulator4.toString()), simulatorPort);
    }

    // The tray app started at login, signed in, with connect at start on.
    {
        QSettings appSettings(QStringLiteral("tarn"), QStringLiteral("tarn"));
        appSettings.setValue("tarn.autoConnect", true);
        appSettings.setValue("tarn.autoReconnect", false);
    }
    QProcess app;
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(TARN_APP_BINARY), {});
    QVERIFY(app.waitForStarted());
    const auto endApp = qScopeGuard([&app] {
        app.kill();
        app.waitForFinished();
    });
    QVERIFY2(waitUntil([] { return interfacePresent(tunnel); }, 60000), "the app did not connect at start");
    QVERIFY(tableHeld());
    expectTrafficThroughTunnel(5000);
    qInfo("locked down: the app connected at start; traffic flows through the tunnel");

    // The app dies without a word, then its tunnel.
    QCOMPARE(::kill(pid_t(app.processId()), SIGKILL), 0);
    QVERIFY(app.waitForFinished());
    QVERIFY(tableHeld());
    QCOMPARE(run({ "ip", "link", "del", tunnel }).exitCode, 0);
    QVERIFY(tableHeld());
    expectNothingLeaves("locked down, app killed, tunnel gone");

    // An administrator (root here) turns it off from a terminal.
    const ctl::Outcome off = tarnctl({ QStringLiteral("lockdown"), QStringLiteral("off") });
    QVERIFY2(off.exitCode == ctl::exitSuccess, qPrintable(off.err));
    QCOMPARE(off.out, QStringLiteral("Lockdown: off\n"));
    QVERIFY(!tableHeld());
    QVERIFY(!QFile::exists(lockdownMarker));
    const QList<QHostAddress> direct = probeBoth();
    QVERIFY2(direct.count(clientVeth4) == 4 && direct.count(clientVeth6) == 4, qPrintable(describe(direct)));
    qInfo("lockdown off: the 8 probes reach the outside host directly again");
}

void TestKillSwitchWorld::aCallerGetsOnlyTheServiceForItself_data()
{
    QTest::addColumn<QString>("verb");
    QTest::newRow("lockdown-on") << QString::fromLatin1(tarn::helper::verbLockdownOn);
    QTest::newRow("open-service") << QString::fromLatin1(tarn::helper::verbOpenService);
}

// A second user's call opens the service's address on its port, for that
// user (and root) alone: what it would like opened instead is refused, and
// every other user reaches nothing.
void TestKillSwitchWorld::aCallerGetsOnlyTheServiceForItself()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(QString, verb);
    QCOMPARE(helper(QStringLiteral("arm")).exitCode, 0);
    const QString before = tableText();

    // What finding 2 and 3 handed over: other hosts and ports. Refused whole, nothing changes.
    for (const QByteArray &input :
         { QByteArray("10.99.0.1:22\n"), QByteArray("[2001:db8:7::7]:9999\n"), QByteArray("198.51.100.7:8443\n") }) {
        const Run refused = helperFor(secondUser, verb, input);
        QCOMPARE(refused.exitCode, tarn::helper::refusalExitStatus);
        QVERIFY2(refused.err.contains(QStringLiteral("takes nothing on standard input")), qPrintable(refused.err));
    }
    QCOMPARE(tableText(), before);

    const Run opened = helperFor(secondUser, verb);
    QVERIFY2(opened.exitCode == 0, qPrintable(opened.err));
    QVERIFY2(opened.out.contains(QStringLiteral("\nservice 10.99.0.1\n")), qPrintable(opened.out));
    if (verb == QLatin1String(tarn::helper::verbLockdownOn)) {
        QFile marker(lockdownMarker);
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("tarn lockdown 2\nservice 10.99.0.1:8080\nuser 2000\n"));
        QVERIFY2(
            tableText().contains(QStringLiteral("meta skuid { 0, 2000 } ip daddr 10.99.0.1 tcp dport 8080 accept")),
            qPrintable(tableText()));
    } else {
        const Run set = run({ "nft", "list", "set", "inet", "tarn_killswitch", "open4" });
        QVERIFY2(set.out.contains(QStringLiteral("2000 . 10.99.0.1 . 8080")), qPrintable(set.out));
    }

    // The caller reaches the service on its port, and nothing else.
    bool reached = false;
    QList<QHostAddress> leaked;
    const int queriesBefore = m_dns->queries;
    asUser(secondUser, [&] {
        reached = tcpConnects(simulator4, simulatorPort);
        leaked = probeBoth();
        QVERIFY(!tcpConnects(simulator4, serviceHostOtherPort));
        sendDnsQuery(simulator4);
    });
    QVERIFY2(reached, "the caller cannot reach the service");
    QVERIFY2(leaked.isEmpty(), qPrintable(describe(leaked)));
    // Every other user reaches nothing, the service included.
    for (const uid_t other : { deskUser, otherUser }) {
        asUser(other, [&] {
            QVERIFY2(!tcpConnects(simulator4, simulatorPort), qPrintable(QString::number(other)));
            QVERIFY(!tcpConnects(simulator4, serviceHostOtherPort));
            leaked += probeBoth();
            sendDnsQuery(simulator4);
        });
    }
    QTest::qWait(300);
    QVERIFY2(leaked.isEmpty(), qPrintable(describe(leaked)));
    QCOMPARE(m_dns->queries, queriesBefore);
    qInfo("%s by uid 2000: uid 2000 reached 10.99.0.1:8080 only; uids 1000 and 65534 reached nothing; "
          "no DNS query arrived",
          qPrintable(verb));
    if (verb == QLatin1String(tarn::helper::verbLockdownOn))
        QCOMPARE(helper(QString::fromLatin1(tarn::helper::verbLockdownOff)).exitCode, 0);
    else
        QCOMPARE(helper(QString::fromLatin1(tarn::helper::verbCloseService)).exitCode, 0);
    helper(QStringLiteral("release"));
    QVERIFY(!tableHeld());
}

// Locked down and disconnected, nobody's DNS leaves: not root's, not the
// user's who locked down, not another user's, plain or bound to the LAN.
void TestKillSwitchWorld::lockedDownNoDnsLeavesForAnyone()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    const Run on = helperFor(deskUser, QString::fromLatin1(tarn::helper::verbLockdownOn));
    QVERIFY2(on.exitCode == 0, qPrintable(on.err));
    QVERIFY(tableHeld());
    const int queriesBefore = m_dns->queries;
    const qsizetype seenBefore = m_listeners->seen.size();
    int sent = 0;
    for (const uid_t user : { uid_t(0), deskUser, otherUser }) {
        asUser(user, [&] {
            for (const QHostAddress &server : { simulator4, outside4 }) {
                sendDnsQuery(server);
                sendDnsQuery(server, "tvc");
                QVERIFY(!tcpConnects(server, dnsPort));
                sent += 3;
            }
            // A fresh name through the C library, as any program asks (on this thread, as this user).
            addrinfo *found = nullptr;
            const QByteArray name = "fresh-" + QByteArray::number(user) + ".world.test";
            QVERIFY(::getaddrinfo(name.constData(), nullptr, nullptr, &found) != 0);
            if (found)
                ::freeaddrinfo(found);
        });
    }
    QTest::qWait(500);
    qInfo("locked down, disconnected: %d DNS probes and 3 lookups by root, uid 1000 and uid 65534; "
          "queries that reached a server: %d",
          sent, m_dns->queries - queriesBefore);
    QCOMPARE(m_dns->queries, queriesBefore);
    QCOMPARE(m_listeners->seen.mid(seenBefore), QList<QHostAddress>());
    QCOMPARE(helper(QString::fromLatin1(tarn::helper::verbLockdownOff)).exitCode, 0);
}

// With our tunnel up, lockdown adds nothing to the kill switch's table: a
// program binding to the LAN interface, or asking the router's DNS, gets nowhere.
void TestKillSwitchWorld::connectedUnderLockdownOnlyTheTunnelLeaves()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    std::unique_ptr<TarnAppModel> model = makeModel(false);
    signIn(*model);
    const Run on = helperFor(deskUser, QString::fromLatin1(tarn::helper::verbLockdownOn));
    QVERIFY2(on.exitCode == 0, qPrintable(on.err));
    QCoro::waitFor(model->wireGuard()->refreshLiveStatus(true));
    QCoro::waitFor(model->toggleConnection());
    QVERIFY2(model->wireGuard()->state().isConnected(), qPrintable(model->wireGuard()->state().message()));
    QVERIFY(tableHeld());
    const QString table = tableText();
    QVERIFY2(!table.contains(QStringLiteral("8080")) && !table.contains(QStringLiteral("1000")), qPrintable(table));
    QCOMPARE(model->wireGuard()->serviceAddresses(), QStringList());
    expectTrafficThroughTunnel(8000);

    const int queriesBefore = m_dns->queries;
    const qsizetype seenBefore = m_listeners->seen.size();
    for (const uid_t user : { uid_t(0), deskUser, otherUser }) {
        asUser(user, [&] {
            sendDnsQuery(simulator4);
            sendDnsQuery(simulator4, "tvc");
            QVERIFY(!tcpConnectsOn("tvc", outside4, tcpPort));
            QVERIFY(!tcpConnectsOn("tvc", outside4, dnsPort));
            QVERIFY(!tcpConnectsOn("tvc", outside6, tcpPort));
            QVERIFY2(!tcpConnectsOn("tvc", simulator4, simulatorPort), qPrintable(QString::number(user)));
        });
    }
    QTest::qWait(500);
    const QList<QHostAddress> arrived = m_listeners->seen.mid(seenBefore);
    qInfo("connected under lockdown: DNS to the router and connections bound to the LAN interface by root, "
          "uid 1000 and uid 65534; arrived: %d queries, %lld connections",
          m_dns->queries - queriesBefore, qlonglong(arrived.size()));
    QCOMPARE(m_dns->queries, queriesBefore);
    QVERIFY2(arrived.isEmpty(), qPrintable(describe(arrived)));

    QCoro::waitFor(model->toggleConnection());
    // Disconnected, the service is let through again, for the app's user: it
    // refreshed lockdown's addresses after connecting, as root here.
    QVERIFY2(tableText().contains(QStringLiteral("meta skuid 0 ip daddr 10.99.0.1 tcp dport 8080 accept")),
             qPrintable(tableText()));
    QCOMPARE(model->wireGuard()->serviceAddresses(), QStringList { QStringLiteral("10.99.0.1") });
    QCOMPARE(helper(QString::fromLatin1(tarn::helper::verbLockdownOff)).exitCode, 0);
}

void TestKillSwitchWorld::armedDropThenUpByAddressOrName_data()
{
    QTest::addColumn<bool>("byAddress");
    QTest::newRow("endpoint as an address") << true;
    QTest::newRow("endpoint as a host name") << false;
}

// Behind the block of a dropped tunnel, the same configuration comes up
// again: given the endpoint's address, no lookup leaves at all; given its
// name, only the helper's own, through a way shut again at once.
void TestKillSwitchWorld::armedDropThenUpByAddressOrName()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(bool, byAddress);
    std::unique_ptr<TarnAppModel> model = connectedModel(true);
    QVERIFY2(model->wireGuard()->state().isConnected(), qPrintable(model->wireGuard()->state().message()));
    QFile file(model->api()->wireGuardConfigPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray configuration = file.readAll();
    QVERIFY(configuration.contains(serverName));
    if (byAddress)
        configuration.replace(serverName, "10.99.0.1");
    QCOMPARE(run({ "ip", "link", "del", tunnel }).exitCode, 0);
    QVERIFY(waitUntil([] { return !interfacePresent(tunnel); }, 15000));
    QVERIFY(tableHeld());

    const int queriesBefore = m_dns->queries;
    const Run up = helperFor(0, QStringLiteral("up"), configuration);
    const int lookups = m_dns->queries - queriesBefore;
    QVERIFY2(up.exitCode == 0, qPrintable(up.err));
    QVERIFY(interfacePresent(tunnel));
    QVERIFY(tableHeld());
    expectTrafficThroughTunnel(8000);
    for (const char *set : { "resolver4", "resolver6" }) {
        const Run listed = run({ "nft", "list", "set", "inet", "tarn_killswitch", set });
        QVERIFY2(listed.exitCode == 0 && !listed.out.contains("elements"), qPrintable(listed.out + listed.err));
    }
    qInfo("armed, dropped, up with the endpoint as %s: comes up; lookups that reached the world's server: %d",
          byAddress ? "an address" : "a host name", lookups);
    if (byAddress)
        QCOMPARE(lookups, 0);
    else
        QVERIFY(lookups > 0);
    QCoro::waitFor(model->toggleConnection());
    QVERIFY(!tableHeld());
}

void TestKillSwitchWorld::theHelpersOwnLookupIsShutWhateverItFinds_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("found");
    QTest::newRow("a name the world knows") << serviceName << true;
    QTest::newRow("a name nobody knows") << QByteArray("nowhere.world.test") << false;
}

// The helper's configuration names the service by a name: root looks it up
// itself from behind the block, through a way to the resolver that is shut
// again whatever the answer, and nobody's DNS passes after.
void TestKillSwitchWorld::theHelpersOwnLookupIsShutWhateverItFinds()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(QByteArray, host);
    QFETCH(bool, found);
    // The configuration's layer lies under /etc; written in place, the overlay shows it.
    const auto configure = [](const QByteArray &origin) {
        QFile config(QStringLiteral("/run/tarn-etc-layer/tarn/helper.conf"));
        return config.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && config.write("service-origin = " + origin + "\n") > 0;
    };
    QVERIFY(configure("http://" + host + ":8080"));
    const auto restore = qScopeGuard([&] { configure(qEnvironmentVariable("TARN_API_BASE").toUtf8()); });
    QCOMPARE(helper(QStringLiteral("arm")).exitCode, 0);

    const int queriesBefore = m_dns->queries;
    const Run opened = helperFor(deskUser, QString::fromLatin1(tarn::helper::verbOpenService));
    const int lookups = m_dns->queries - queriesBefore;
    if (found) {
        QVERIFY2(opened.exitCode == 0, qPrintable(opened.err));
        QVERIFY2(opened.out.contains(QStringLiteral("\nservice 10.99.0.1\n")), qPrintable(opened.out));
        QVERIFY(lookups > 0);
        bool reached = false;
        asUser(deskUser, [&] { reached = tcpConnects(simulator4, simulatorPort); });
        QVERIFY(reached);
    } else {
        QVERIFY(opened.exitCode != 0);
        QVERIFY2(opened.err.contains(QStringLiteral("could not be found")), qPrintable(opened.err));
    }
    for (const char *set : { "resolver4", "resolver6" }) {
        const Run listed = run({ "nft", "list", "set", "inet", "tarn_killswitch", set });
        QVERIFY2(listed.exitCode == 0 && !listed.out.contains("elements"), qPrintable(listed.out + listed.err));
    }
    // Root's DNS, and the user's, go nowhere once the helper is done.
    const int after = m_dns->queries;
    for (const uid_t user : { uid_t(0), deskUser })
        asUser(user, [] { sendDnsQuery(simulator4); });
    QTest::qWait(300);
    QCOMPARE(m_dns->queries, after);
    qInfo("open-service with the service as %s: %d lookups by the helper reached the world's server; "
          "after it, root's and the user's queries reached nothing",
          host.constData(), lookups);
    helper(QString::fromLatin1(tarn::helper::verbCloseService));
    helper(QStringLiteral("release"));
}

void TestKillSwitchWorld::lockedDownTheServiceByNameFromMemory_data()
{
    QTest::addColumn<bool>("remembered");
    QTest::newRow("the service's addresses remembered") << true;
    QTest::newRow("the service's addresses forgotten") << false;
}

// The service by a name the world's DNS server knows. Signed in once with
// nothing blocking, the app remembers its address; locked down and
// disconnected, a fresh app signs in, shows the overview and connects by that
// address alone: no lookup leaves, and the LAN carries nothing but TCP to the
// service and WireGuard. With the address forgotten, signing in is refused
// and nothing leaves at all.
void TestKillSwitchWorld::lockedDownTheServiceByNameFromMemory()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(bool, remembered);
    const QByteArray origin = "http://" + serviceName + ":8080";
    const auto configure = [](const QByteArray &text) {
        QFile config(QStringLiteral("/run/tarn-etc-layer/tarn/helper.conf"));
        return config.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && config.write("service-origin = " + text + "\n") > 0;
    };
    QVERIFY(configure(origin));
    const auto restore = qScopeGuard([&] { configure(qEnvironmentVariable("TARN_API_BASE").toUtf8()); });
    const QString serviceKey = AddressMemory::settingsKey(AddressMemory::Kind::Service);
    const QString endpointKey = AddressMemory::settingsKey(AddressMemory::Kind::Endpoint);
    QSettings settings(m_files.filePath("settings.ini"), QSettings::IniFormat);
    settings.remove(serviceKey);
    settings.remove(endpointKey);
    settings.sync();
    const auto forget = qScopeGuard([&] {
        settings.remove(serviceKey);
        settings.remove(endpointKey);
    });

    // Nothing blocks: the name is looked up for real, and its address kept.
    {
        const int queriesBefore = m_dns->queries;
        std::unique_ptr<TarnAppModel> model = makeModel(false, false, QString::fromLatin1(origin));
        signIn(*model);
        QVERIFY2(waitUntil(
                     [&] {
                         settings.sync();
                         return settings.value(serviceKey).toString()
                             == QString::fromLatin1(serviceName) + QStringLiteral("=10.99.0.1");
                     },
                     5000),
                 qPrintable(settings.value(serviceKey).toString()));
        QVERIFY2(waitUntil(
                     [&] {
                         settings.sync();
                         return settings.value(endpointKey).toString().contains(QString::fromLatin1(serverName) + u'=');
                     },
                     5000),
                 qPrintable(settings.value(endpointKey).toString()));
        qInfo("open: the service and its servers were looked up by name (%d queries); remembered: %s; %s",
              m_dns->queries - queriesBefore, qPrintable(settings.value(serviceKey).toString()),
              qPrintable(settings.value(endpointKey).toString()));
    }
    if (!remembered) {
        settings.remove(serviceKey);
        settings.sync();
    }

    // Locked down, disconnected, as root: the helper looked the name up itself.
    const Run on = helper(QString::fromLatin1(tarn::helper::verbLockdownOn), {}, WhileHelperRuns::answerLookups);
    const auto unlock = qScopeGuard([] { helper(QString::fromLatin1(tarn::helper::verbLockdownOff)); });
    QVERIFY2(on.exitCode == 0, qPrintable(on.err));
    QVERIFY(tableHeld());
    QVERIFY2(tableText().contains(QStringLiteral("ip daddr 10.99.0.1 tcp dport 8080 accept")), qPrintable(tableText()));

    WireRecorder wire(m_serverNet);
    const QString recorderProblem = wire.start();
    QVERIFY2(recorderProblem.isEmpty(), qPrintable(recorderProblem));
    const int queriesBefore = m_dns->queries;
    const qsizetype seenBefore = m_listeners->seen.size();
    const auto expectOnlyTheService = [&](const char *when) {
        QTest::qWait(300);
        const qint64 other = wire.packets("other");
        qInfo("%s: DNS queries that reached the world's server: %d; on the LAN: %lld packets of TCP to %s:8080, "
              "%lld of WireGuard, %lld other",
              when, m_dns->queries - queriesBefore, wire.packets("service"), serviceName.constData(),
              wire.packets("wireguard"), other);
        QCOMPARE(m_dns->queries, queriesBefore);
        QCOMPARE(other, qint64(0));
        // The outside host hears only the tunnel's own address.
        const QString inside = tunnelAddress();
        for (const QHostAddress &peer : m_listeners->seen.mid(seenBefore))
            QVERIFY2(!inside.isEmpty() && peer == QHostAddress(inside), qPrintable(peer.toString()));
    };

    std::unique_ptr<TarnAppModel> model = makeModel(false, false, QString::fromLatin1(origin));
    QVERIFY(model->wireGuard()->lockdownOn());
    QCoro::waitFor(model->signOut());
    QCoro::waitFor(model->signIn(seededAccount));
    if (!remembered) {
        QVERIFY(!model->isSignedIn());
        QCOMPARE(model->errorMessage().value_or(QString()),
                 QStringLiteral("The service's address is not known yet, and no name lookup leaves while the block "
                                "holds. Reach the service once with the block lifted or the tunnel up."));
        expectOnlyTheService("locked down, the service's address forgotten, signing in");
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(wire.packets("service"), qint64(0));
        QCOMPARE(wire.packets("wireguard"), qint64(0));
        return;
    }
    QVERIFY2(model->isSignedIn(), qPrintable(model->errorMessage().value_or(QString())));
    QCoro::waitFor(model->refreshOverview());
    QVERIFY2(!model->errorMessage(), qPrintable(model->errorMessage().value_or(QString())));
    QVERIFY(!model->regions().isEmpty());
    for (const VpnDevice &device : model->devices())
        QCoro::waitFor(model->revokeDevice(device));
    expectOnlyTheService("locked down, signed in and the overview shown by the remembered address");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(wire.packets("service") > 0);

    QCoro::waitFor(model->toggleConnection());
    QVERIFY2(model->wireGuard()->state().isConnected(), qPrintable(model->wireGuard()->state().message()));
    expectTrafficThroughTunnel(8000);
    expectOnlyTheService("locked down, connected by the remembered addresses");
    if (QTest::currentTestFailed())
        return;
    QVERIFY(wire.packets("wireguard") > 0);
    QCoro::waitFor(model->toggleConnection());
    QVERIFY(!interfacePresent(tunnel));
}

int main(int argc, char *argv[])
{
    g_skipReason = prepareProcess();
    QCoreApplication app(argc, argv);
    TestKillSwitchWorld test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_killswitch_world.moc"
