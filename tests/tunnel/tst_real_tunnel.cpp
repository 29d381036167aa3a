// A real WireGuard tunnel: the root helper has wg-quick bring tarn0 up against a
// wireguard-go peer, all inside network namespaces made here. The test process
// first moves into a private mount namespace (its own /run, and a recording
// resolvconf laid over /usr/sbin, which the helper's fixed PATH searches
// first), then into a fresh network namespace
// of its own for each case; the peer lives in a second, named one. Nothing
// reaches the machine's own network namespace or /etc/resolv.conf.

#include "BuildConfig.h"
#include "CommandRun.h"
#include "NetworkInterface.h"
#include "RootSandbox.h"
#include "TestSupport.h"
#include "WireGuardController.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using OptionalText = std::optional<QString>;

using testsupport::waitUntil;

using testsupport::systemError;

namespace {

// Lies in the sandbox's own /run. The stub appends each call to it, and setUp() removes it so that
// a case reads just its own calls.
const QString resolvconfLog = QStringLiteral("/run/tarn-resolvconf.log");
const QString stubDirectory = QStringLiteral("/run/tarn-stubs");
const QString serverInterface = QStringLiteral("wgsrv");
// The veth addresses carry the encrypted packets between the two namespaces. The tunnel address
// below is reached through tarn0 and also serves as the DNS server in the client's configuration.
const QString serverVethAddress = QStringLiteral("10.231.7.1");
const QString clientVethAddress = QStringLiteral("10.231.7.2");
const QString serverTunnelAddress = QStringLiteral("10.232.0.1");

// Why the test cannot run here; empty when the sandbox process is ready.
QString g_skipReason;

// Searches this fixed list and not PATH, as a PATH may lack the sbin directories.
QString findTool(const QString &name)
{
    return QStandardPaths::findExecutable(
        name, { "/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin" });
}

// Runs before QCoreApplication, while the process still has one thread: a new
// mount namespace cannot be entered later.
QString prepareSandboxProcess()
{
    // The checks that change nothing come first. Each text returned ends up as the reason in the
    // skip message.
    if (::geteuid() != 0)
        return QStringLiteral("needs root for network and mount namespaces");
    for (const QString tool : { "wireguard-go", "wg-quick", "wg", "ip", "sysctl" }) {
        if (findTool(tool).isEmpty())
            return QStringLiteral("%1 is not installed").arg(tool);
    }
    if (findTool("nft").isEmpty() && findTool("iptables-restore").isEmpty())
        return QStringLiteral("wg-quick needs nft or iptables-restore, neither is installed");
    if (!QFileInfo::exists("/dev/net/tun"))
        return QStringLiteral("/dev/net/tun is missing, so wireguard-go cannot run");

    // The client side's network namespace is made per case; the mounts stay private for all of them.
    if (QString problem = rootsandbox::enter(rootsandbox::Network::shared); !problem.isEmpty())
        return problem;
    // Tested after the mounts have changed, so the path is seen as the controller will see it
    // later.
    if (::access(tarn::build::builtHelperPath, X_OK) != 0)
        return QStringLiteral("the root helper is not built at ") + QString::fromLatin1(tarn::build::builtHelperPath);

    QDir().mkpath(stubDirectory);
    QFile stub(stubDirectory + QStringLiteral("/resolvconf"));
    if (!stub.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the resolvconf stub");
    // Writes the arguments on one line and, for -a, the standard input after it. Starting the
    // tunnel thus logs "resolvconf -a tarn0 -m 0 -x" and then the nameserver lines. The braces
    // send both parts to the log through one append.
    stub.write(QStringLiteral("#!/bin/sh\n"
                              "{ printf 'resolvconf'; printf ' %s' \"$@\"; printf '\\n'\n"
                              "  case \"$1\" in -a) cat ;; esac; } >> '%1'\n")
                   .arg(resolvconfLog)
                   .toUtf8());
    stub.close();
    stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    // In an overlay the first lower directory is on top, so the stub hides a real resolvconf while
    // the other programs in /usr/sbin stay visible. Without an upper directory the result cannot
    // be written to.
    const QByteArray layers = "lowerdir=" + QFile::encodeName(stubDirectory) + ":/usr/sbin";
    if (::mount("tarn-sbin", "/usr/sbin", "overlay", MS_RDONLY, layers.constData()) != 0)
        return systemError("laying the resolvconf stub over /usr/sbin");
    return QString();
}

// The exit code is -1 for a program that did not start or was killed by a signal, so neither is
// mistaken for success.
struct CommandResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// argv holds the program first and its arguments after it, with no shell between, so nothing needs
// quoting.
CommandResult run(const QStringList &argv, const QByteArray &input = QByteArray())
{
    QProcess process;
    process.start(argv.first(), argv.mid(1));
    CommandResult result;
    if (!process.waitForStarted()) {
        // Put where a program's own error text would be, so that step() can report both alike.
        result.err = process.errorString().toUtf8();
        return result;
    }
    process.write(input);
    // Programs that read standard input to its end, such as wg pubkey, would otherwise wait for
    // more.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Looks in the network namespace this process is in at the moment, so the answer changes meaning
// once setUp() has moved it.
bool interfaceExists(const char *name)
{
    return ::if_nametoindex(name) != 0;
}

// One client network namespace (this process's own, fresh) and one server
// namespace with a wireguard-go peer, joined by a veth pair.
class TunnelSandbox
{
public:
    // Process id and case number keep the namespace names of parallel runs and successive cases
    // apart. The constructor does not throw; the caller has to look at error() before using the
    // rest.
    TunnelSandbox(int index, bool armed)
        : m_serverNamespace(QStringLiteral("tarn-srv-%1-%2").arg(::getpid()).arg(index))
        , m_armed(armed)
    {
        setUp();
    }

    ~TunnelSandbox()
    {
        // A tunnel left behind (a failed case) takes its wireguard-go with it;
        // only ever looked for in the namespace made here.
        if (m_clientNamespaceMade && interfaceExists("tarn0"))
            run({ "ip", "link", "del", "tarn0" });
        // Asks first, then kills after five seconds. The process has to be gone before its
        // namespace is deleted, hence the second wait, which also collects a killed process.
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(5000);
        }
        if (m_namespaceMade)
            run({ "ip", "netns", "del", m_serverNamespace });
    }

    // Empty when setup went through; otherwise the first failure.
    QString error() const { return m_error; }
    // The client's wg-quick configuration, as registration would hand it over.
    QByteArray configuration() const { return m_configuration; }
    // Inside the temporary directory, so that the controller does not touch a user's real
    // settings.
    QString settingsPath() const { return m_files.filePath("settings.ini"); }
    QString endpoint() const { return serverVethAddress + QStringLiteral(":51820"); }

private:
    // The first failure sticks: later calls return false without running anything. setUp() can
    // therefore list its commands without testing each one, and m_error keeps the original cause.
    // Output is trimmed, which takes the newline off the keys.
    bool step(const QStringList &argv, QByteArray *out = nullptr, const QByteArray &input = QByteArray())
    {
        if (!m_error.isEmpty())
            return false;
        const CommandResult result = run(argv, input);
        if (result.exitCode != 0) {
            m_error = argv.join(u' ') + QStringLiteral(" failed: ") + QString::fromUtf8(result.err);
            return false;
        }
        if (out)
            *out = result.out.trimmed();
        return true;
    }

    void setUp()
    {
        // Commands started from here on inherit the new namespace, including the helper and
        // wg-quick. Each case gets a new one, with no routes or links left from the case before.
        if (::unshare(CLONE_NEWNET) != 0) {
            m_error = systemError("unshare(CLONE_NEWNET)");
            return;
        }
        // Set after unshare() has succeeded. Without it the destructor could delete a tarn0
        // belonging to the namespace the process started in.
        m_clientNamespaceMade = true;
        // Even the loopback device is down in a new network namespace.
        step({ "ip", "link", "set", "lo", "up" });
        m_namespaceMade = step({ "ip", "netns", "add", m_serverNamespace });
        // The peer end is created directly inside the server's namespace, so that namespace has to
        // exist first.
        step({ "ip", "link", "add", "tarnc0", "type", "veth", "peer", "name", "tarns0", "netns", m_serverNamespace });
        // Both ends are in the same /24, so each reaches the other without a further route.
        step({ "ip", "address", "add", clientVethAddress + "/24", "dev", "tarnc0" });
        step({ "ip", "link", "set", "tarnc0", "up" });
        step({ "ip", "-n", m_serverNamespace, "link", "set", "lo", "up" });
        step({ "ip", "-n", m_serverNamespace, "address", "add", serverVethAddress + "/24", "dev", "tarns0" });
        step({ "ip", "-n", m_serverNamespace, "link", "set", "tarns0", "up" });

        QByteArray serverKey, serverPublic, clientKey, clientPublic;
        step({ "wg", "genkey" }, &serverKey);
        // step() trimmed the key it returned; the line end is put back for wg pubkey to read.
        step({ "wg", "pubkey" }, &serverPublic, serverKey + '\n');
        step({ "wg", "genkey" }, &clientKey);
        step({ "wg", "pubkey" }, &clientPublic, clientKey + '\n');
        // The steps below would skip themselves after a failure, but writing the key file is not a
        // step and would go ahead with an empty key.
        if (!m_error.isEmpty())
            return;
        // wg set accepts a private key through a file and not as an argument. The file is narrowed
        // to its owner before the key goes in.
        QFile keyFile(m_files.filePath("server.key"));
        keyFile.open(QIODevice::WriteOnly);
        keyFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        keyFile.write(serverKey + '\n');
        keyFile.close();

        // Has to come before wg set: the interface exists once wireguard-go is running.
        startServer();
        // The allowed addresses are the ones in the client's Address line, and the port is the one
        // in endpoint(). The client is given no endpoint here, so the server learns it from the
        // first handshake, which the client must start.
        step({ "ip", "netns", "exec", m_serverNamespace, "wg", "set", serverInterface, "private-key",
               keyFile.fileName(), "listen-port", "51820", "peer", QString::fromLatin1(clientPublic), "allowed-ips",
               "10.232.0.2/32,fd42:232::2/128" });
        step({ "ip", "-n", m_serverNamespace, "address", "add", serverTunnelAddress + "/24", "dev", serverInterface });
        step({ "ip", "-n", m_serverNamespace, "link", "set", serverInterface, "up" });

        makeClientConfiguration(QString::fromLatin1(clientKey), QString::fromLatin1(serverPublic));
        QFile::remove(resolvconfLog);
    }

    void startServer()
    {
        if (!m_error.isEmpty())
            return;
        // Dies with this process even if the test crashes.
        m_server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // Its output (a banner about the kernel module) only matters when it fails.
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // With -f it stays in the foreground, so m_server follows the process itself and can end
        // it.
        m_server.start("ip", { "netns", "exec", m_serverNamespace, "wireguard-go", "-f", serverInterface });
        const QString socket = QStringLiteral("/run/wireguard/%1.sock").arg(serverInterface);
        // Ends on either outcome, so a crash is reported at once and not after 15 seconds. The
        // second look at the socket then tells success from an early exit.
        if (!waitUntil([&] { return QFileInfo::exists(socket) || m_server.state() == QProcess::NotRunning; }, 15000)
            || !QFileInfo::exists(socket))
            m_error = QStringLiteral("wireguard-go did not start its peer: ") + m_server.errorString() + u' '
                + QString::fromUtf8(m_server.readAll());
    }

    // The armed and the plain form differ in the leading comment line alone; the settings for
    // wg-quick are the same. The wide AllowedIPs send all IPv4 and IPv6 traffic through the
    // tunnel.
    void makeClientConfiguration(const QString &privateKey, const QString &serverPublicKey)
    {
        const QString header = m_armed ? QStringLiteral("# TARN Kill Switch: armed (strict full-tunnel routing)\n")
                                       : QStringLiteral("# TARN WireGuard configuration\n");
        m_configuration = ((header
                            + QStringLiteral("[Interface]\n"
                                             "PrivateKey = %1\n"
                                             "Address = 10.232.0.2/32, fd42:232::2/128\n"
                                             "DNS = %2\n"
                                             "\n"
                                             "[Peer]\n"
                                             "PublicKey = %3\n"
                                             "Endpoint = %4\n"
                                             "AllowedIPs = 0.0.0.0/0, ::/0\n"
                                             "PersistentKeepalive = 25\n")
                                  .arg(privateKey, serverTunnelAddress, serverPublicKey, endpoint()))
                               .toUtf8());
    }

    QString m_serverNamespace;
    bool m_armed = false;
    QByteArray m_configuration;
    bool m_clientNamespaceMade = false;
    bool m_namespaceMade = false;
    // Holds the server's key and the settings file, and removes both with the sandbox.
    QTemporaryDir m_files;
    QProcess m_server;
    QString m_error;
};

// With one peer wg prints its key, a tab and a time in seconds. The result 0 stands for no
// handshake yet as well as for a failed command or an unexpected form, so callers may trust a
// value above 0 and nothing else.
qint64 latestHandshake()
{
    const CommandResult result = run({ "wg", "show", "tarn0", "latest-handshakes" });
    const QList<QByteArray> fields = result.out.trimmed().split('\t');
    return result.exitCode == 0 && fields.size() == 2 ? fields[1].toLongLong() : 0;
}

// A file that cannot be opened reads the same as an empty one, so comparing two readings also
// works where the file does not exist.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestRealTunnel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void tunnel_data();
    void tunnel();

private:
    // Numbers the sandboxes, so that each row's server namespace has a name of its own.
    int m_cases = 0;
};

// A skip at this point covers all rows, before any sandbox is made.
void TestRealTunnel::initTestCase()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("real tunnel test skipped: ") + g_skipReason));
}

// dropOutside decides how the tunnel ends: deleted behind the controller's back, or through its
// own down(). killSwitch matters in the first case, where it decides which state the loss leads
// to.
void TestRealTunnel::tunnel_data()
{
    QTest::addColumn<bool>("dropOutside");
    QTest::addColumn<bool>("killSwitch");
    QTest::newRow("dropped outside, kill switch off") << true << false;
    QTest::newRow("dropped outside, kill switch on") << true << true;
    QTest::newRow("taken down by down") << false << false;
}

void TestRealTunnel::tunnel()
{
    QFETCH(bool, dropOutside);
    QFETCH(bool, killSwitch);
    const QString resolvConfBefore = readAll("/etc/resolv.conf");

    TunnelSandbox sandbox(++m_cases, killSwitch);
    QVERIFY2(sandbox.error().isEmpty(), qPrintable(sandbox.error()));

    WireGuardController::Environment environment;
    environment.helperPath = QString::fromLatin1(tarn::build::builtHelperPath);
    environment.settings = std::make_shared<QSettings>(sandbox.settingsPath(), QSettings::IniFormat);
    environment.pollInterval = std::chrono::hours(1);
    // The system's own lookup, counted, so the test sees the check each new
    // controller starts with happen.
    auto lookups = std::make_shared<int>(0);
    environment.interfacePresent = [lookups](const QString &name) {
        ++*lookups;
        return NetworkInterface::exists(name);
    };
    WireGuardController controller(environment);
    QVERIFY(QTest::qWaitFor([&] { return *lookups == 1; }));
    QCOMPARE(controller.state(), TunnelState::disconnected());
    QCOMPARE(controller.wgQuickPath(), OptionalText("/usr/bin/wg-quick"));
    controller.setKillSwitchEnabled(killSwitch);

    QCoro::waitFor(controller.up("sg", sandbox.endpoint(), sandbox.configuration()));
    QCOMPARE(controller.state(), TunnelState::connected("sg", sandbox.endpoint()));
    QCOMPARE(controller.activeInterface(), OptionalText("tarn0"));
    QCOMPARE(controller.lastStatusNote(), OptionalText("Interface tarn0 active"));
    QCOMPARE(controller.killSwitchBlocking(), killSwitch);
    // wg-quick ran on root's own copy of the bytes it was handed.
    struct stat directory {
    };
    struct stat copy {
    };
    QCOMPARE(::lstat("/run/tarn", &directory), 0);
    QCOMPARE(::lstat("/run/tarn/tarn0.conf", &copy), 0);
    QCOMPARE(directory.st_mode & 07777, 0700u);
    QCOMPARE(copy.st_mode & 07777, 0600u);
    // The user's lines, and the mark root fixed for the kill switch's table.
    QCOMPARE(readAll("/run/tarn/tarn0.conf"),
             QString::fromUtf8(sandbox.configuration()).replace("\n\n[Peer]", "\nFwMark = 51820\n\n[Peer]"));

    // Any packet into the tunnel starts the handshake.
    QUdpSocket probe;
    QVERIFY2(waitUntil(
                 [&] {
                     probe.writeDatagram("hello", QHostAddress(serverTunnelAddress), 9);
                     return latestHandshake() > 0;
                 },
                 20000),
             "no handshake with the wireguard-go peer");
    // The helper reports WireGuard's record of it, and the keepalive.
    const std::optional<tarn::helper::StatusReport> report = QCoro::waitFor(controller.readHelperStatus());
    QVERIFY(report && report->handshake);
    QVERIFY(report->handshake->secondsAgo && *report->handshake->secondsAgo < 30);
    QCOMPARE(report->handshake->keepaliveSeconds, std::optional<unsigned>(25));
    QVERIFY(!controller.state().isWithoutReply());
    const QString resolvconf = readAll(resolvconfLog);
    // Whatever an earlier tunnel of the name left in resolvconf goes first.
    QVERIFY2(resolvconf.startsWith("resolvconf -d tarn0 -f\nresolvconf -a tarn0 -m 0 -x\nnameserver 10.232.0.1\n"),
             qPrintable(resolvconf));

    // A controller that did not bring it up finds it too.
    {
        const int lookupsBefore = *lookups;
        WireGuardController observer(environment);
        QVERIFY(QTest::qWaitFor([&] { return *lookups > lookupsBefore; }));
        // The helper's report follows the look at the interface.
        QTRY_COMPARE(observer.state(), TunnelState::connected("sg", std::nullopt));
        QCOMPARE(observer.lastStatusNote(), OptionalText("Interface tarn0 active"));
    }
    QCoro::waitFor(controller.refreshLiveStatus());
    QCOMPARE(controller.state(), TunnelState::connected("sg", sandbox.endpoint()));
    QCOMPARE(controller.lastStatusNote(), OptionalText("Interface tarn0 active"));

    if (dropOutside) {
        QCOMPARE(run({ "ip", "link", "del", "tarn0" }).exitCode, 0);
        // Its wireguard-go notices and goes; until then wg-quick would still see tarn0.
        QVERIFY(waitUntil([] { return !QFileInfo::exists("/run/wireguard/tarn0.sock"); }, 15000));
        QCoro::waitFor(controller.refreshLiveStatus());
        QCOMPARE(controller.state(),
                 killSwitch ? TunnelState::error("Tunnel dropped while kill switch armed.")
                            : TunnelState::disconnected());
        QCOMPARE(controller.activeInterface(), OptionalText());

        QCoro::waitFor(controller.down());
        QCOMPARE(controller.state(), TunnelState::disconnected());
        // Nothing of ours to take down: tolerated, without a note.
        QCOMPARE(controller.lastStatusNote(), OptionalText());
        // wg-quick's down refuses the missing interface; its DNS goes all the same.
        QVERIFY(readAll(resolvconfLog).endsWith("resolvconf -d tarn0 -f\n"));
    } else {
        QCoro::waitFor(controller.down());
        QCOMPARE(controller.state(), TunnelState::disconnected());
        QCOMPARE(controller.lastStatusNote(), OptionalText("Tunnel closed"));
        QVERIFY(!interfaceExists("tarn0"));
        QVERIFY(readAll(resolvconfLog).endsWith("resolvconf -d tarn0 -f\n"));
    }
    QCOMPARE(controller.activeInterface(), OptionalText());
    QCoro::waitFor(controller.refreshLiveStatus());
    QCOMPARE(controller.state(), TunnelState::disconnected());
    QCOMPARE(readAll("/etc/resolv.conf"), resolvConfBefore);
}

// The sandbox comes first because the application object may start threads, and the reason it
// returns has to be in place before initTestCase() reads it.
int main(int argc, char *argv[])
{
    g_skipReason = prepareSandboxProcess();
    QCoreApplication app(argc, argv);
    TestRealTunnel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_real_tunnel.moc"
