// The whole chain for real: tarnctl on the application model, the service
// simulator driving a wireguard-go server, wg-quick bringing up tarn0, and
// packets through the tunnel. Everything lives in two network namespaces made
// here (server and client, joined by a veth pair); the machine's own
// namespace, routes and /etc/resolv.conf are checked to stay as they were.
#include "BuildConfig.h"
#include "CommandRun.h"
#include "SimulatorProcess.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using Run = testsupport::CommandRun;
using testsupport::runCommand;

namespace {

// Upper limit for each wait on a process this test keeps open: the two holders and the simulator.
// Commands run through runCommand are not given it.
constexpr int commandTimeoutMs = 60'000;
// The two ends of the veth pair, both set up as /24, so each side reaches the other directly.
const QString serverAddress = QStringLiteral("10.99.0.1");
const QString clientAddress = QStringLiteral("10.99.0.2");
// The service, as in real life, is a host beyond the local link: reached
// directly while no tunnel is up and through the tunnel once one is (so the
// kill switch, which blocks the local link, leaves it reachable).
const QString serviceAddress = QStringLiteral("10.99.1.1");
// The server's own address inside the tunnel; devices get 10.64.<account>.<slot>.
const QString serverTunnelAddress = QStringLiteral("10.64.0.1");
// Searched in place of the caller's PATH, so a tool in an sbin folder is found even when PATH
// leaves those folders out.
const QString toolPath = QStringLiteral("/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");

// Text for a failed check. Output and errors go into one two-argument arg() call, which fills both
// places in a single pass: a literal "%3" printed by the command stays as it is instead of being
// replaced by stderr.
QString describe(const Run &run)
{
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3").arg(run.exitCode).arg(run.out, run.err);
}

// Gives an empty string when the tool is in none of the folders; the callers turn that into a
// skip.
QString findTool(const QString &name)
{
    return QStandardPaths::findExecutable(name, toolPath.split(u':'));
}

// The host's view that the test must leave alone.
struct HostSnapshot {
    QString routes;
    QString rules;
    QString rules6;
    QByteArray resolvConf;

    // Runs its commands without nsenter, so they see the namespace the test itself was started in.
    // Exit codes are not looked at: two snapshots are only ever compared with each other.
    static HostSnapshot take()
    {
        HostSnapshot snapshot;
        snapshot.routes = runCommand({ "ip", "route", "show", "table", "all" }).out;
        snapshot.rules = runCommand({ "ip", "-4", "rule", "show" }).out;
        snapshot.rules6 = runCommand({ "ip", "-6", "rule", "show" }).out;
        QFile resolv(QStringLiteral("/etc/resolv.conf"));
        // A file that cannot be opened leaves the field empty, so a machine without one compares
        // equal before and after.
        if (resolv.open(QIODevice::ReadOnly))
            snapshot.resolvConf = resolv.readAll();
        return snapshot;
    }
};

// One side of the world: a process holding a network and a mount namespace
// open (namespace-holder.sh), entered with nsenter.
struct Side {
    // Must name an existing namespace before startHolder, which hands it to "ip netns exec".
    QString netns;
    std::unique_ptr<QProcess> holder;
    // What the holder printed before READY, by key, such as PUBLIC_KEY from the server and
    // DBUS_ADDRESS from the client.
    QMap<QString, QString> facts;

    // Only the arguments: the caller puts "nsenter" in front or starts it as the program. The
    // holder must be running, since its process id is what names the namespaces. The closing "--"
    // keeps nsenter from taking the command's own options as its own.
    QStringList enter(const QStringList &command) const
    {
        return QStringList { QStringLiteral("--target"), QString::number(holder->processId()), QStringLiteral("--net"),
                             QStringLiteral("--mount"), QStringLiteral("--") }
        + command;
    }
};

// "peer-key\tvalue..." lines of `wg show <interface> <field>`.
QMap<QString, QStringList> wgShowPeers(const QString &text)
{
    // A line "KEY\t120\t3400" becomes KEY with the list 120, 3400. Empty lines are skipped, so
    // there is a first field to take as the key. Empty text gives an empty map, which the tests
    // read as no peers.
    QMap<QString, QStringList> peers;
    for (const QString &line : text.split(u'\n', Qt::SkipEmptyParts)) {
        QStringList fields = line.split(u'\t');
        const QString key = fields.takeFirst();
        peers.insert(key, fields);
    }
    return peers;
}

} // namespace

// Builds a private server and client world once, then walks one account through its life in it:
// create, connect, send traffic, switch region, disconnect, revoke, sign out. Qt Test runs the
// slots in the order they are declared, and each one relies on what the earlier ones left behind,
// both in the scratch folder and on the simulator, so they cannot be reordered or run singly. The
// world is built in initTestCase and taken down in cleanupTestCase, which also compares the host
// with the snapshot taken at the start.
class TarnctlEndToEndTest : public QObject
{
    Q_OBJECT

private:
    // Declared first, so it is destroyed last: the folder outlives the process objects below,
    // whose programs were given paths inside it.
    std::unique_ptr<QTemporaryDir> m_scratch;
    // Taken before the first namespace is made; anything later would already include the test's
    // own changes.
    HostSnapshot m_hostBefore;
    Side m_server;
    Side m_client;
    std::unique_ptr<QProcess> m_simulator;
    QString m_apiBase;
    // Picked by the system when the simulator starts. Kept apart from m_apiBase because the
    // traffic checks use the same port on the server's tunnel address.
    QString m_simPort;
    // Holds just the namespaces this run managed to create. It tells cleanupTestCase what to
    // delete, and when empty, that there is no host state to compare.
    QStringList m_namespacesMade;
    // Set by connectsToSingapore. trafficFlowsBothWays finds the server's peer with it, and
    // switchingRegionRetiresTheOldDevice checks that the key has changed.
    QString m_firstDeviceKey;

    QString scratch(const QString &path) const { return m_scratch->filePath(path); }

    // Runs with the test's own environment; commands that need the client's home folder and bus go
    // through tarnctl() instead.
    Run inSide(const Side &side, const QStringList &command)
    {
        return runCommand(QStringList { "nsenter" } + side.enter(command));
    }

    Run tarnctl(const QStringList &arguments)
    {
        // Starts from the system's environment and redirects home, configuration, runtime and data
        // folders into the scratch folder, so that the account and settings made here stay apart
        // from those of the user running the test. The values last from one call to the next,
        // which is how a later slot finds the account an earlier one made.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), scratch(QStringLiteral("cli/home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch(QStringLiteral("cli/home/.config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch(QStringLiteral("cli/runtime")));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), scratch(QStringLiteral("cli/data")));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           m_client.facts.value(QStringLiteral("DBUS_ADDRESS")));
        environment.insert(QStringLiteral("TARN_API_BASE"), m_apiBase);
        // The world's simulator speaks plain HTTP on a private link.
        environment.insert(QStringLiteral("TARN_API_ALLOW_HTTP"), m_apiBase);
        const QString binary = QDir(testsupport::buildDirectory()).filePath(QStringLiteral("src/bin/tarnctl/tarnctl"));
        return runCommand(QStringList { "nsenter" } + m_client.enter(QStringList { binary } + arguments),
                          { .input = {}, .environment = environment });
    }

    QJsonObject tarnctlJson(const QStringList &arguments)
    {
        // The exit code is not passed on, and output that is not a JSON object comes back as an
        // empty one, where each lookup gives an empty value.
        const Run run = tarnctl(QStringList { QStringLiteral("--json") } + arguments);
        return QJsonDocument::fromJson(run.out.toUtf8()).object();
    }

    QMap<QString, QStringList> serverPeers(const QString &field)
    {
        // The field is a word "wg show" knows, such as "allowed-ips" or "transfer"; the result is
        // keyed by the peer's public key.
        return wgShowPeers(inSide(m_server, { "wg", "show", "wgsrv", field }).out);
    }

    // Empty when tarn0 does not exist. Trimmed because wg ends the key with a newline, which would
    // spoil the comparison with the server's keys.
    QString clientPublicKey() { return inSide(m_client, { "wg", "show", "tarn0", "public-key" }).out.trimmed(); }

    bool startHolder(Side &side, const QString &role)
    {
        const QString holderScript = QStringLiteral(TARN_E2E_DIR "/namespace-holder.sh");
        side.holder = std::make_unique<QProcess>();
        // Standard output carries the facts and READY, so error text must stay out of it; it is
        // read separately for the warning below.
        side.holder->setProcessChannelMode(QProcess::SeparateChannels);
        // "ip netns exec" and unshare without --fork each replace themselves with the next
        // program. The process id QProcess knows therefore ends up being the script's, inside both
        // namespaces, which is what Side::enter needs.
        QStringList arguments {
            "netns",         "exec",    side.netns,   "unshare", "--mount",
            "--propagation", "private", holderScript, role,      scratch(role == "server" ? "srv" : "cli")
        };
        // The client side holds the helper from the build tree at its installed path.
        if (role != "server")
            arguments << QString::fromLatin1(tarn::build::builtHelperPath)
                      << QString::fromLatin1(tarn::build::installedHelperPath);
        side.holder->start(QStringLiteral("ip"), arguments);
        if (!side.holder->waitForStarted(commandTimeoutMs))
            return false;
        // One deadline for the whole start, not for each line: a holder that keeps printing
        // without reaching READY still runs out of time.
        const QDeadlineTimer deadline(commandTimeoutMs);
        while (!deadline.hasExpired() && side.holder->state() == QProcess::Running) {
            // Reads whole lines only; half a line taken early would be stored as a wrong fact or
            // hide READY.
            if (!side.holder->canReadLine()) {
                side.holder->waitForReadyRead(int(deadline.remainingTime()));
                continue;
            }
            const QString line = QString::fromUtf8(side.holder->readLine()).trimmed();
            if (line == QLatin1String("READY"))
                return true;
            // Splits at the first space only, so a value may contain spaces itself: "KEY a b"
            // gives KEY the value "a b". Lines with no space are ignored.
            const qsizetype space = line.indexOf(u' ');
            if (space > 0)
                side.facts.insert(line.left(space), line.mid(space + 1));
        }
        // Reached when the holder has exited or the deadline has passed; what it printed since is
        // the best hint at the cause.
        qWarning().noquote() << role << "holder failed:" << side.holder->errorString() << side.holder->exitCode()
                             << side.holder->readAllStandardOutput() << side.holder->readAllStandardError();
        return false;
    }

    void stopHolder(Side &side)
    {
        // Null when setup was skipped or failed before this side was started.
        if (!side.holder)
            return;
        // Closing its input makes it take its interfaces down and leave.
        side.holder->closeWriteChannel();
        // Also false for a holder that has already exited; the kill and the second wait then do
        // nothing.
        if (!side.holder->waitForFinished(commandTimeoutMs)) {
            side.holder->kill();
            side.holder->waitForFinished();
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip here passes over the test slots, but cleanupTestCase still runs, as it does after
        // a failure halfway through setup.
        if (geteuid() != 0)
            QSKIP("needs root: it makes network namespaces and runs wg-quick inside one");
        for (const char *tool : { "wireguard-go", "wg", "wg-quick", "ip", "unshare", "nsenter", "dbus-daemon",
                                  "gnome-keyring-daemon", "bash" }) {
            if (findTool(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(QLatin1String(tool))));
        }
        // Either tool is enough, so the two are checked together rather than in the list above.
        if (findTool(QStringLiteral("nft")).isEmpty() && findTool(QStringLiteral("iptables-restore")).isEmpty())
            QSKIP("wg-quick needs nft or iptables-restore for a full tunnel; neither is installed");
        if (!QFile::exists(QStringLiteral("/dev/net/tun")))
            QSKIP("/dev/net/tun is missing, so wireguard-go cannot make interfaces");
        const QString tarnctlBinary
            = QDir(testsupport::buildDirectory()).filePath(QStringLiteral("src/bin/tarnctl/tarnctl"));
        // A missing tarnctl fails the test rather than skipping it: it comes from the build, not
        // from the machine.
        QVERIFY2(QFileInfo(tarnctlBinary).isExecutable(), qPrintable(tarnctlBinary));

        m_hostBefore = HostSnapshot::take();
        m_scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(m_scratch->isValid());
        for (const char *directory : { "srv", "cli/home", "cli/runtime", "cli/data" })
            QVERIFY(QDir().mkpath(scratch(QLatin1String(directory))));

        // The process id keeps the names of two runs at the same time apart: process 4321 makes
        // tarn-e2e-s4321 and tarn-e2e-c4321.
        const QString suffix = QString::number(getpid());
        m_server.netns = QStringLiteral("tarn-e2e-s") + suffix;
        m_client.netns = QStringLiteral("tarn-e2e-c") + suffix;
        for (const Side *side : { &m_server, &m_client }) {
            const Run made = runCommand({ "ip", "netns", "add", side->netns });
            QVERIFY2(made.exitCode == 0, qPrintable(describe(made)));
            // Recorded only after "ip netns add" succeeded, so a name that already belonged to
            // someone else is not deleted at the end.
            m_namespacesMade.append(side->netns);
        }
        // The veth pair is made inside the server namespace, its far end sent
        // straight to the client: nothing appears in the host's namespace.
        const QList<QStringList> links = {
            { "-n", m_server.netns, "link", "add", "tvs", "type", "veth", "peer", "name", "tvc", "netns",
              m_client.netns },
            { "-n", m_server.netns, "address", "add", serverAddress + "/24", "dev", "tvs" },
            { "-n", m_server.netns, "link", "set", "tvs", "up" },
            { "-n", m_client.netns, "address", "add", clientAddress + "/24", "dev", "tvc" },
            { "-n", m_client.netns, "link", "set", "tvc", "up" },
            { "-n", m_server.netns, "address", "add", serviceAddress + "/32", "dev", "lo" },
            // In the table looked up after wg-quick's own rules, so the tunnel wins while it is up.
            { "-n", m_client.netns, "route", "add", serviceAddress + "/32", "via", serverAddress, "dev", "tvc", "table",
              "default" },
        };
        for (const QStringList &command : links) {
            const Run run = runCommand(QStringList { "ip" } + command);
            QVERIFY2(run.exitCode == 0, qPrintable(command.join(u' ') + u'\n' + describe(run)));
        }

        QVERIFY(startHolder(m_server, QStringLiteral("server")));
        QVERIFY(startHolder(m_client, QStringLiteral("client")));
        const QString serverKey = m_server.facts.value(QStringLiteral("PUBLIC_KEY"));
        // A WireGuard key is 32 bytes, which base64 writes as 44 characters. A fact that was not
        // reported is empty and stops the setup here.
        QCOMPARE(serverKey.size(), 44);

        // The simulator hands out the server as every region's endpoint and
        // makes each registered device its peer. It listens on every address of
        // the server namespace, so it answers inside the tunnel too.
        m_simulator = std::make_unique<QProcess>();
        // nsenter becomes the simulator rather than its parent, as no process namespace is
        // entered, so terminate() in cleanupTestCase reaches the simulator itself. Port 0 lets the
        // system pick a free port, read back from the first line printed.
        m_simulator->start(QStringLiteral("nsenter"),
                           m_server.enter({ SimulatorProcess::binaryPath(), "--host", "0.0.0.0", "--port", "0",
                                            "--control", "--wg-interface", "wgsrv", "--wg-public-key", serverKey,
                                            "--wg-endpoint", serverAddress + ":51820" }));
        QVERIFY(m_simulator->waitForStarted(commandTimeoutMs));
        const QDeadlineTimer deadline(commandTimeoutMs);
        // Ends on a full line, on the simulator's exit or at the deadline; the last two leave no
        // port to match, and the check below then shows its error output.
        while (!m_simulator->canReadLine() && m_simulator->state() == QProcess::Running && !deadline.hasExpired())
            m_simulator->waitForReadyRead(int(deadline.remainingTime()));
        const QString listening = QString::fromUtf8(m_simulator->readLine()).trimmed();
        // Takes the digits after the last colon at the end of the line: a line ending in ":41234"
        // gives 41234.
        const QRegularExpressionMatch port = QRegularExpression(QStringLiteral(":(\\d+)$")).match(listening);
        QVERIFY2(port.hasMatch(), qPrintable(listening + QString::fromUtf8(m_simulator->readAllStandardError())));
        m_simPort = port.captured(1);
        m_apiBase = QStringLiteral("http://%1:%2").arg(serviceAddress, m_simPort);
    }

    void cleanupTestCase()
    {
        // Each step copes with a world that was only partly built, since this also runs after a
        // skipped or failed setup.
        if (m_simulator) {
            m_simulator->terminate();
            if (!m_simulator->waitForFinished(commandTimeoutMs)) {
                m_simulator->kill();
                m_simulator->waitForFinished();
            }
        }
        stopHolder(m_client);
        stopHolder(m_server);
        for (const QString &netns : m_namespacesMade) {
            // Whatever still runs in our namespaces was started by this test
            // (a wireguard-go that outlived its interface).
            const Run pids = runCommand({ "ip", "netns", "pids", netns });
            // Deleting a namespace removes only its name while a process is still inside, so those
            // left over are told to stop first.
            for (const QString &pid : pids.out.split(u'\n', Qt::SkipEmptyParts))
                ::kill(pid.toInt(), SIGTERM);
            runCommand({ "ip", "netns", "delete", netns });
        }
        // Without namespaces the first snapshot may not have been taken, and comparing with an
        // empty one would fail a run that was merely skipped.
        if (m_namespacesMade.isEmpty())
            return;
        const HostSnapshot after = HostSnapshot::take();
        QCOMPARE(after.routes, m_hostBefore.routes);
        QCOMPARE(after.rules, m_hostBefore.rules);
        QCOMPARE(after.rules6, m_hostBefore.rules6);
        QCOMPARE(after.resolvConf, m_hostBefore.resolvConf);
    }

    void createsAccount()
    {
        const Run run = tarnctl({ QStringLiteral("create-account") });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        // Only the start is compared, because the number that follows differs with each account.
        QVERIFY2(run.out.startsWith(QStringLiteral("Account created. Save 16-digit number.\nAccount number: ")),
                 qPrintable(describe(run)));
        QCOMPARE(run.err, QString());
    }

    void connectsToSingapore()
    {
        const Run run = tarnctl({ QStringLiteral("connect"), QStringLiteral("sg") });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(run.out, QStringLiteral("Encrypted via Singapore.\n"));
        QCOMPARE(run.err, QString());

        // The device's key is the server's one peer, with the device's address.
        m_firstDeviceKey = clientPublicKey();
        const QMap<QString, QStringList> peers = serverPeers(QStringLiteral("allowed-ips"));
        // Comparing the whole list of keys also proves that the server has no other peer.
        QCOMPARE(peers.keys(), QStringList { m_firstDeviceKey });
        const QJsonArray devices
            = tarnctlJson({ QStringLiteral("devices") }).value(QStringLiteral("devices")).toArray();
        QCOMPARE(devices.size(), 1);
        // wg prints all of a peer's allowed addresses in one field, separated by spaces, so
        // equality means the device's IPv4 address is the only one.
        QCOMPARE(peers.value(m_firstDeviceKey).value(0),
                 devices.first().toObject().value(QStringLiteral("ipv4Cidr")).toString());

        // wg-quick gave the DNS line to resolvconf: our recording stand-in.
        QFile resolvconf(scratch(QStringLiteral("cli/resolvconf.log")));
        QVERIFY(resolvconf.open(QIODevice::ReadOnly));
        const QString calls = QString::fromUtf8(resolvconf.readAll());
        QVERIFY2(calls.contains(QStringLiteral("resolvconf -a tarn0"))
                     && calls.contains(QStringLiteral("nameserver 1.1.1.1")),
                 qPrintable(calls));

        // Not a trace of it in the host's namespace.
        QVERIFY(runCommand({ "ip", "link", "show", "tarn0" }).exitCode != 0);
        QCOMPARE(HostSnapshot::take().routes, m_hostBefore.routes);
    }

    void trafficFlowsBothWays()
    {
        // An HTTP exchange with the server's tunnel address, which only the
        // tunnel reaches.
        const QString exchange
            = QStringLiteral("exec 3<>/dev/tcp/%1/%2 && printf 'GET /api/vpn/regions HTTP/1.0\\r\\n\\r\\n' >&3 "
                             "&& head -c 12 <&3")
                  .arg(serverTunnelAddress, m_simPort);
        // Bash opens /dev/tcp itself, so no HTTP client is needed. HTTP/1.0 lets the request go
        // without a Host header, and the 12 bytes read are exactly the length of "HTTP/1.1 200".
        const Run http = inSide(m_client, { "bash", "-c", exchange });
        QVERIFY2(http.out == QStringLiteral("HTTP/1.1 200"), qPrintable(describe(http)));

        const QStringList handshake = wgShowPeers(inSide(m_client, { "wg", "show", "tarn0", "latest-handshakes" }).out)
                                          .value(m_server.facts.value(QStringLiteral("PUBLIC_KEY")));
        // wg gives the time of the last handshake in seconds since 1970, and 0 when there has been
        // none.
        QVERIFY2(handshake.value(0).toLongLong() > 0, qPrintable(handshake.join(u' ')));

        // Two counters, bytes received and then bytes sent, read at both ends.
        const QStringList client = wgShowPeers(inSide(m_client, { "wg", "show", "tarn0", "transfer" }).out)
                                       .value(m_server.facts.value(QStringLiteral("PUBLIC_KEY")));
        const QStringList server = serverPeers(QStringLiteral("transfer")).value(m_firstDeviceKey);
        // Checked before the loop below takes the counters by position; a peer that was not found
        // gives an empty list.
        QCOMPARE(client.size(), 2);
        QCOMPARE(server.size(), 2);
        for (const QStringList &counters : { client, server }) {
            QVERIFY2(counters.at(0).toLongLong() > 0 && counters.at(1).toLongLong() > 0,
                     qPrintable(counters.join(u' ')));
        }
    }

    void statusShowsTheTunnel()
    {
        const Run run = tarnctl({ QStringLiteral("status") });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QVERIFY2(
            run.out.startsWith(
                QStringLiteral("Tunnel:       Connected via Singapore (sg), endpoint %1:51820\n").arg(serverAddress)),
            qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("Account:      Signed in (account number ")), qPrintable(run.out));

        // The same facts from the JSON form, which scripts read, so both outputs are held to the
        // same state.
        const QJsonObject tunnel = tarnctlJson({ QStringLiteral("status") }).value(QStringLiteral("tunnel")).toObject();
        QCOMPARE(tunnel.value(QStringLiteral("state")).toString(), QStringLiteral("connected"));
        QCOMPARE(tunnel.value(QStringLiteral("regionId")).toString(), QStringLiteral("sg"));
        QCOMPARE(tunnel.value(QStringLiteral("endpoint")).toString(), serverAddress + QStringLiteral(":51820"));
    }

    void switchingRegionRetiresTheOldDevice()
    {
        // Has to come before the connect, which writes the configuration checked below. No later
        // slot switches it off again.
        QCOMPARE(tarnctl({ QStringLiteral("kill-switch"), QStringLiteral("on") }).exitCode, 0);
        const Run run = tarnctl({ QStringLiteral("connect"), QStringLiteral("jp") });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(run.out, QStringLiteral("Encrypted via Tokyo.\n"));
        QCOMPARE(run.err, QString());

        // A fresh device with a fresh key; the simulator removed the old peer.
        const QString newKey = clientPublicKey();
        QVERIFY(newKey != m_firstDeviceKey);
        // One key, and the new one: this covers both the new peer's arrival and the old one's
        // removal.
        QCOMPARE(serverPeers(QStringLiteral("allowed-ips")).keys(), QStringList { newKey });
        const QJsonObject listed = tarnctlJson({ QStringLiteral("devices") });
        const QJsonArray devices = listed.value(QStringLiteral("devices")).toArray();
        QCOMPARE(devices.size(), 1);
        QCOMPARE(devices.first().toObject().value(QStringLiteral("regionId")).toString(), QStringLiteral("jp"));
        QCOMPARE(devices.first().toObject().value(QStringLiteral("id")),
                 listed.value(QStringLiteral("activeDeviceId")));

        // The kill switch armed before the switch is in the new configuration.
        QFile config(scratch(QStringLiteral("cli/home/.config/tarn/wg0.conf")));
        QVERIFY(config.open(QIODevice::ReadOnly));
        // readLine keeps the line's newline, so the expected text ends with one too.
        QCOMPARE(config.readLine(), QByteArray("# TARN Kill Switch: armed (strict full-tunnel routing)\n"));
        // The file holds the tunnel's private key. Masking with the two read bits leaves nothing
        // only if neither the group nor others may read it.
        QCOMPARE(QFileInfo(config).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

        // And the tunnel carries traffic again.
        const QString exchange
            = QStringLiteral("exec 3<>/dev/tcp/%1/%2 && printf 'GET /api/vpn/regions HTTP/1.0\\r\\n\\r\\n' >&3 "
                             "&& head -c 12 <&3")
                  .arg(serverTunnelAddress, m_simPort);
        // The address is the same as for Singapore because the simulator gives one server for all
        // regions.
        QCOMPARE(inSide(m_client, { "bash", "-c", exchange }).out, QStringLiteral("HTTP/1.1 200"));
        const Run status = tarnctl({ QStringLiteral("status") });
        QVERIFY2(status.out.startsWith(QStringLiteral("Tunnel:       Connected via Tokyo (jp)")),
                 qPrintable(status.out + status.err));
    }

    void disconnects()
    {
        Run run = tarnctl({ QStringLiteral("disconnect") });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(run.out, QStringLiteral("Disconnected.\n"));
        QVERIFY(inSide(m_client, { "ip", "link", "show", "tarn0" }).exitCode != 0);
        QFile resolvconf(scratch(QStringLiteral("cli/resolvconf.log")));
        QVERIFY(resolvconf.open(QIODevice::ReadOnly));
        // The removal that matches the "-a tarn0" recorded at connect; without it the tunnel's DNS
        // entry would stay registered.
        QVERIFY(QString::fromUtf8(resolvconf.readAll()).contains(QStringLiteral("resolvconf -d tarn0")));

        run = tarnctl({ QStringLiteral("status") });
        QVERIFY2(run.out.startsWith(QStringLiteral("Tunnel:       Disconnected\n")), qPrintable(run.out));
        // Disconnecting with no tunnel up counts as success, with a message of its own, so scripts
        // may repeat it.
        run = tarnctl({ QStringLiteral("disconnect") });
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out, QStringLiteral("Not connected.\n"));
    }

    void revokesTheDevice()
    {
        const QJsonArray devices
            = tarnctlJson({ QStringLiteral("devices") }).value(QStringLiteral("devices")).toArray();
        // Disconnecting takes down the interface but keeps the device registered, which is why
        // there is still one to revoke.
        QCOMPARE(devices.size(), 1);
        const QString id = devices.first().toObject().value(QStringLiteral("id")).toString();

        const Run run = tarnctl({ QStringLiteral("revoke"), id });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(run.out, QStringLiteral("Device revoked.\n"));
        // Checked on the WireGuard server as well as in the account's list: a device missing only
        // from the list could still connect.
        QVERIFY(serverPeers(QStringLiteral("allowed-ips")).isEmpty());
        QVERIFY(tarnctlJson({ QStringLiteral("devices") }).value(QStringLiteral("devices")).toArray().isEmpty());
    }

    void logsOut()
    {
        // Comes last because the slots before it need the signed-in account.
        Run run = tarnctl({ QStringLiteral("logout") });
        QVERIFY2(run.exitCode == 0, qPrintable(describe(run)));
        QCOMPARE(run.out, QStringLiteral("Signed out.\n"));
        run = tarnctl({ QStringLiteral("status") });
        QVERIFY2(run.out.contains(QStringLiteral("Account:      Signed out\n")), qPrintable(run.out));
    }
};

// Makes a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TarnctlEndToEndTest)
#include "tst_tarnctl_e2e.moc"
