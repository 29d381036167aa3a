// Programs outside the tunnel, for real, inside the world of
// scripts/e2e-world.sh: the application model on the simulator, the root
// helper, wg-quick and wireguard-go on this (client) side, and an "outside"
// host on the server side (198.51.100.7 and 2001:db8:7::7) whose TCP port
// answers each connection with the source address it sees. This process
// takes a private mount namespace with the unified cgroup hierarchy at
// /sys/fs/cgroup (these machines mount a hybrid one), where nft and the
// helper look for it. A probe is a shell's TCP connection to the outside
// host: what it prints is the address the host saw, nothing when it got
// nowhere.

#include "BuildConfig.h"
#include "CommandRun.h"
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
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <net/if.h>
#include <sys/mount.h>
#include <unistd.h>

using testsupport::waitUntil;

namespace {

const QString seededAccount = QStringLiteral("4929301758836401");
const QHostAddress outside4(QStringLiteral("198.51.100.7"));
const QHostAddress outside6(QStringLiteral("2001:db8:7::7"));
const QHostAddress clientVeth4(QStringLiteral("10.99.0.2"));
const QHostAddress clientVeth6(QStringLiteral("fd99::2"));
constexpr quint16 echoPort = 8443;
const QString tunnel = QStringLiteral("tarn0");
const QString cgroupRoot = QStringLiteral("/sys/fs/cgroup");
const QString excludedTop = cgroupRoot + QStringLiteral("/tarn-excluded");
const QString lockdownMarker = QStringLiteral("/var/lib/tarn/lockdown");
constexpr uid_t deskUser = 1000;
constexpr uid_t otherUser = 65534;

QString g_skipReason;

using Run = testsupport::CommandRun;

Run run(const QStringList &argv)
{
    return testsupport::runCommand(argv);
}

// A command run while this process's own listeners keep answering.
Run serving(const QStringList &argv, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    testsupport::CommandOptions options;
    options.turnEventLoop = true;
    options.timeoutMs = 30000;
    options.environment = environment;
    return testsupport::runCommand(argv, options);
}

// Before QCoreApplication, while the process has one thread.
QString prepareProcess()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for network namespaces, cgroups and nftables");
    if (qEnvironmentVariable("TARN_WORLD") != QStringLiteral("1"))
        return QStringLiteral("runs only inside scripts/e2e-world.sh");
    for (const char *tool : { "nft", "wg", "wg-quick", "wireguard-go", "ip", "bash", "setpriv", "timeout" }) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool), { "/usr/sbin", "/usr/bin", "/sbin", "/bin" })
                .isEmpty())
            return QStringLiteral("%1 is not installed").arg(QString::fromLatin1(tool));
    }
    if (QString problem = rootsandbox::enter(rootsandbox::Network::shared); !problem.isEmpty())
        return problem;
    if (QString problem = rootsandbox::layHelperConfig(qEnvironmentVariable("TARN_API_BASE")); !problem.isEmpty())
        return problem;
    QFile resolver(QStringLiteral("/run/world-resolv.conf"));
    if (!resolver.open(QIODevice::WriteOnly)
        || resolver.write("nameserver 10.99.0.1\noptions timeout:1 attempts:1\n") <= 0)
        return QStringLiteral("cannot write the world's resolv.conf");
    resolver.close();
    if (::mount("/run/world-resolv.conf", "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return testsupport::systemError("laying the world's resolv.conf over /etc/resolv.conf");
    if (::mount("tarn-wireguard-etc", "/etc/wireguard", "tmpfs", 0, "mode=700") != 0)
        return testsupport::systemError("mounting a private /etc/wireguard");
    // The unified hierarchy alone at /sys/fs/cgroup, as current desktops have
    // it (and as ss finds it by the mount table).
    ::umount2("/sys/fs/cgroup", MNT_DETACH);
    if (::mount("none", "/sys/fs/cgroup", "cgroup2", 0, nullptr) != 0)
        return testsupport::systemError("mounting cgroup2 at /sys/fs/cgroup");
    return QString();
}

Run helperFor(uid_t user, const QString &verb, const QByteArray &input = {})
{
    testsupport::CommandOptions options;
    options.turnEventLoop = true;
    options.input = input;
    options.environment = QProcessEnvironment();
    options.environment.insert(QStringLiteral("PKEXEC_UID"), QString::number(user));
    options.environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    return testsupport::runCommand({ QString::fromLatin1(tarn::build::builtHelperPath), verb }, options);
}

Run helper(const QString &verb, const QByteArray &input = {})
{
    testsupport::CommandOptions options;
    options.turnEventLoop = true;
    options.input = input;
    return testsupport::runCommand({ QString::fromLatin1(tarn::build::builtHelperPath), verb }, options);
}

bool interfacePresent(const QString &name)
{
    return ::if_nametoindex(QFile::encodeName(name).constData()) != 0;
}

// A shell's TCP connection to the outside host, in the shell itself or in a
// subshell it forks: what the host said it saw.
QStringList probeCommand(const QHostAddress &host, bool inChild)
{
    const QString connect = QStringLiteral("exec 3<>/dev/tcp/%1/%2 && cat <&3").arg(host.toString()).arg(echoPort);
    return { "timeout", "5", "bash", "-c", inChild ? QStringLiteral("( %1 ); :").arg(connect) : connect };
}

QStringList excluded(const QStringList &command)
{
    return QStringList { QStringLiteral(TARN_CTL_BINARY), QStringLiteral("exclude"), QStringLiteral("--") } + command;
}

QString seenBy(const Run &probe)
{
    return probe.out.trimmed();
}

// Every cgroup under the excluded top, relative to it.
QStringList excludedCgroups()
{
    QStringList found;
    for (const QString &user : QDir(excludedTop).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        found.append(user);
        for (const QString &program : QDir(excludedTop + u'/' + user).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            found.append(user + u'/' + program);
    }
    return found;
}

QString ruleset()
{
    return run({ "nft", "list", "ruleset" }).out;
}

// The outside host's echo: each connection hears the address it came from.
class EchoHost : public QObject
{
public:
    bool listen()
    {
        for (const QHostAddress &address : { outside4, outside6 }) {
            auto *server = new QTcpServer(this);
            if (!server->listen(address, echoPort))
                return false;
            connect(server, &QTcpServer::newConnection, this, [server] {
                while (QTcpSocket *socket = server->nextPendingConnection()) {
                    QHostAddress peer = socket->peerAddress();
                    socket->write(peer.toString().toLatin1() + '\n');
                    socket->disconnectFromHost();
                    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                }
            });
        }
        return true;
    }
};

} // namespace

class TestExclusionWorld : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void connectedOnlyTheExcludedLeaveDirectly_data();
    void connectedOnlyTheExcludedLeaveDirectly();
    void blockedOnlyTheExcludedGetOut_data();
    void blockedOnlyTheExcludedGetOut();
    void anotherUsersProcessIsRefused();
    void anEndedProgramLeavesOnlyTheRule();
    void aStoppedProgramIsBackInTheTunnel();
    void withoutCgroupV2NothingChanges();
    void cleanup();
    void cleanupTestCase();

private:
    std::unique_ptr<TarnAppModel> makeModel(bool killSwitch);
    void signIn(TarnAppModel &model);
    QString tunnelAddress(bool ipv6) const;

    QTemporaryDir m_files;
    std::unique_ptr<EchoHost> m_echo;
};

void TestExclusionWorld::initTestCase()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("exclusion world test skipped: ") + g_skipReason));
    const QString server = qEnvironmentVariable("TARN_WORLD_SERVER_PID");
    QVERIFY2(!server.isEmpty(), "the world names no server side");
    const QString serverNet = QStringLiteral("/proc/%1/ns/net").arg(server);
    const QStringList inServer = { "nsenter", "--net=" + serverNet, "--" };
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
    m_echo = std::make_unique<EchoHost>();
    bool listening = false;
    QVERIFY(testsupport::inNamespace(serverNet, [&] { listening = m_echo->listen(); }));
    QVERIFY2(listening, "the outside host could not listen");
    // Disconnected, both families reach the outside host directly.
    QCOMPARE(seenBy(serving(probeCommand(outside4, false))), clientVeth4.toString());
    QCOMPARE(seenBy(serving(probeCommand(outside6, false))), clientVeth6.toString());
}

void TestExclusionWorld::cleanup()
{
    if (interfacePresent(tunnel))
        run({ "ip", "link", "del", tunnel });
    if (QFile::exists(lockdownMarker))
        helper(QString::fromLatin1(tarn::helper::verbLockdownOff));
    helper(QStringLiteral("down"));
}

void TestExclusionWorld::cleanupTestCase()
{
    // The hierarchy is the machine's own, whatever the mount: nothing stays in it.
    if (!g_skipReason.isEmpty())
        return;
    helper(QString::fromLatin1(tarn::helper::verbExclude), "sweep\n");
    for (const QString &user : QDir(excludedTop).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir().rmdir(excludedTop + u'/' + user);
    QDir().rmdir(excludedTop);
    QVERIFY2(!QFileInfo::exists(excludedTop), "the excluded programs' cgroup is left on the machine");
}

std::unique_ptr<TarnAppModel> TestExclusionWorld::makeModel(bool killSwitch)
{
    auto settings = std::make_shared<QSettings>(m_files.filePath("settings.ini"), QSettings::IniFormat);
    settings->setValue("tarn.killSwitchEnabled", killSwitch);
    settings->setValue("tarn.autoReconnect", false);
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

void TestExclusionWorld::signIn(TarnAppModel &model)
{
    if (!model.isSignedIn())
        QCoro::waitFor(model.signIn(seededAccount));
    QVERIFY2(model.isSignedIn(), qPrintable(model.errorMessage().value_or(QString())));
    QCoro::waitFor(model.refreshOverview());
    for (const VpnDevice &device : model.devices())
        QCoro::waitFor(model.revokeDevice(device));
}

QString TestExclusionWorld::tunnelAddress(bool ipv6) const
{
    const Run result = run({ "ip", ipv6 ? "-6" : "-4", "-o", "address", "show", "dev", tunnel, "scope", "global" });
    const QStringList fields = result.out.split(u' ', Qt::SkipEmptyParts);
    const qsizetype inet = fields.indexOf(ipv6 ? QStringLiteral("inet6") : QStringLiteral("inet"));
    return inet >= 0 && inet + 1 < fields.size() ? fields.at(inet + 1).section(u'/', 0, 0) : QString();
}

void TestExclusionWorld::connectedOnlyTheExcludedLeaveDirectly_data()
{
    QTest::addColumn<bool>("ipv6");
    QTest::newRow("IPv4") << false;
    QTest::newRow("IPv6") << true;
}

// Connected: the excluded program, and the child it forks, reach the outside
// host from the physical address; every other program through the tunnel.
void TestExclusionWorld::connectedOnlyTheExcludedLeaveDirectly()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(bool, ipv6);
    const QHostAddress host = ipv6 ? outside6 : outside4;
    const QString physical = (ipv6 ? clientVeth6 : clientVeth4).toString();
    std::unique_ptr<TarnAppModel> model = makeModel(false);
    signIn(*model);
    QCoro::waitFor(model->toggleConnection());
    QVERIFY2(model->wireGuard()->state().isConnected(), qPrintable(model->wireGuard()->state().message()));
    const QString address = tunnelAddress(false);
    QVERIFY(!address.isEmpty());
    // The first handshake may take a retry: wait until the tunnel carries IPv4.
    QVERIFY2(waitUntil([&] { return seenBy(serving(probeCommand(outside4, false))) == address; }, 12000),
             "nothing went through the tunnel");

    const QString inside = seenBy(serving(probeCommand(host, false)));
    const Run outsider = serving(excluded(probeCommand(host, false)));
    const Run child = serving(excluded(probeCommand(host, true)));
    qInfo("connected, %s: the outside host saw %s from the excluded program, %s from its child, and %s from "
          "another program",
          ipv6 ? "IPv6" : "IPv4", qPrintable(seenBy(outsider)), qPrintable(seenBy(child)),
          inside.isEmpty() ? "nothing" : qPrintable(inside));
    QVERIFY2(outsider.exitCode == 0, qPrintable(outsider.err));
    QCOMPARE(seenBy(outsider), physical);
    QCOMPARE(seenBy(child), physical);
    // IPv4 comes out of the tunnel's far end with the tunnel's address; the
    // server side routes no IPv6 back into the tunnel, so there it is enough
    // that it did not leave directly.
    if (ipv6)
        QVERIFY2(inside != physical, qPrintable(inside));
    else
        QCOMPARE(inside, address);
    QCoro::waitFor(model->toggleConnection());
}

void TestExclusionWorld::blockedOnlyTheExcludedGetOut_data()
{
    QTest::addColumn<bool>("lockdown");
    QTest::addColumn<bool>("ipv6");
    QTest::newRow("kill switch armed, tunnel dropped, IPv4") << false << false;
    QTest::newRow("kill switch armed, tunnel dropped, IPv6") << false << true;
    QTest::newRow("lockdown, no tunnel, IPv4") << true << false;
    QTest::newRow("lockdown, no tunnel, IPv6") << true << true;
}

// Behind the block, the excluded program is let out by its mark and nothing
// else is: another program's probe reaches nothing.
void TestExclusionWorld::blockedOnlyTheExcludedGetOut()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(bool, lockdown);
    QFETCH(bool, ipv6);
    const QHostAddress host = ipv6 ? outside6 : outside4;
    const QString physical = (ipv6 ? clientVeth6 : clientVeth4).toString();
    std::unique_ptr<TarnAppModel> model;
    if (lockdown) {
        const Run on = helperFor(deskUser, QString::fromLatin1(tarn::helper::verbLockdownOn));
        QVERIFY2(on.exitCode == 0, qPrintable(on.err));
    } else {
        model = makeModel(true);
        signIn(*model);
        QCoro::waitFor(model->toggleConnection());
        QVERIFY2(model->wireGuard()->state().isConnected(), qPrintable(model->wireGuard()->state().message()));
        QCOMPARE(run({ "ip", "link", "del", tunnel }).exitCode, 0);
        QVERIFY(waitUntil([] { return !interfacePresent(tunnel); }, 15000));
    }
    QCOMPARE(run({ "nft", "list", "table", "inet", "tarn_killswitch" }).exitCode, 0);

    const Run outsider = serving(excluded(probeCommand(host, false)));
    const Run child = serving(excluded(probeCommand(host, true)));
    const Run insider = serving(probeCommand(host, false));
    qInfo("%s: the outside host saw %s from the excluded program, %s from its child, and %s from another program",
          QTest::currentDataTag(), qPrintable(seenBy(outsider)), qPrintable(seenBy(child)),
          seenBy(insider).isEmpty() ? "nothing" : qPrintable(seenBy(insider)));
    QCOMPARE(seenBy(outsider), physical);
    QCOMPARE(seenBy(child), physical);
    QCOMPARE(seenBy(insider), QString());
    QVERIFY(insider.exitCode != 0);
    if (lockdown)
        QCOMPARE(helper(QString::fromLatin1(tarn::helper::verbLockdownOff)).exitCode, 0);
    else
        QCoro::waitFor(model->toggleConnection());
}

// A process of another user's is refused, whether to take it out or to put
// it back, and nothing changes: not the cgroups, not the firewall.
void TestExclusionWorld::anotherUsersProcessIsRefused()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QProcess others;
    others.start(QStringLiteral("setpriv"), { "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "60" });
    QVERIFY(others.waitForStarted());
    const auto endOthers = qScopeGuard([&others] {
        others.kill();
        others.waitForFinished();
    });
    QProcess own;
    own.start(QStringLiteral("setpriv"), { "--reuid=1000", "--regid=1000", "--clear-groups", "sleep", "60" });
    QVERIFY(own.waitForStarted());
    const auto endOwn = qScopeGuard([&own] {
        own.kill();
        own.waitForFinished();
    });
    // setpriv has changed its ids once it has become sleep.
    const auto becameSleep = [](qint64 pid) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        return comm.open(QIODevice::ReadOnly) && comm.readAll() == "sleep\n";
    };
    QVERIFY(waitUntil([&] { return becameSleep(others.processId()) && becameSleep(own.processId()); }, 5000));
    // A program of the desk user's own, outside already: nobody else puts it back.
    const Run admitted
        = helperFor(deskUser, QStringLiteral("exclude"), "start " + QByteArray::number(own.processId()) + '\n');
    QVERIFY2(admitted.exitCode == 0, qPrintable(admitted.err));

    const QStringList cgroupsBefore = excludedCgroups();
    const QString rulesBefore = ruleset();
    struct Attempt {
        uid_t caller;
        QByteArray line;
        QString says;
    };
    const QList<Attempt> attempts {
        { deskUser, "start " + QByteArray::number(others.processId()) + '\n', QStringLiteral("is not yours") },
        { otherUser, "start " + QByteArray::number(own.processId()) + '\n', QStringLiteral("is not yours") },
        { otherUser, "stop " + QByteArray::number(own.processId()) + '\n', QStringLiteral("is not yours") },
        { deskUser, "stop " + QByteArray::number(others.processId()) + '\n', QStringLiteral("is not outside") },
        { deskUser, "start 1\n", QStringLiteral("is not yours") },
        { deskUser,
          "start " + QByteArray::number(others.processId()) + " " + QByteArray::number(own.processId()) + '\n',
          QStringLiteral("takes one line") },
        { deskUser, "start -1\n", QStringLiteral("takes one line") },
    };
    for (const Attempt &attempt : attempts) {
        const Run refused = helperFor(attempt.caller, QStringLiteral("exclude"), attempt.line);
        QCOMPARE(refused.exitCode, tarn::helper::refusalExitStatus);
        QVERIFY2(refused.err.contains(attempt.says), qPrintable(refused.err));
    }
    QCOMPARE(excludedCgroups(), cgroupsBefore);
    QCOMPARE(ruleset(), rulesBefore);
    QFile cgroup(QStringLiteral("/proc/%1/cgroup").arg(others.processId()));
    QVERIFY(cgroup.open(QIODevice::ReadOnly));
    QVERIFY(!cgroup.readAll().contains("tarn-excluded"));
    qInfo("another user's process: %lld attempts refused; cgroups and nft unchanged", qlonglong(attempts.size()));
}

// Once an excluded program and what it started have ended, their cgroup is
// gone, and the firewall holds the table's rules and nothing of theirs.
void TestExclusionWorld::anEndedProgramLeavesOnlyTheRule()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QCOMPARE(serving(excluded({ "true" })).exitCode, 0);
    const QString rules = run({ "nft", "list", "table", "inet", "tarn_exclude" }).out;
    QVERIFY2(rules.contains(QStringLiteral("socket cgroupv2 level 1 \"tarn-excluded\"")), qPrintable(rules));

    // The command's own status and streams are the user's.
    const Run own = serving(excluded({ "sh", "-c", "echo out; echo err >&2; exit 7" }));
    QCOMPARE(own.exitCode, 7);
    QCOMPARE(own.out, QStringLiteral("out\n"));
    QCOMPARE(own.err, QStringLiteral("err\n"));
    QVERIFY2(!excludedCgroups().join(u' ').contains(u'/'), qPrintable(excludedCgroups().join(u' ')));

    // A program that leaves a child running: its cgroup stays while the child
    // does, and goes at the next run of the helper once that has ended.
    QCOMPARE(serving(excluded({ "sh", "-c", "sleep 1 & :" })).exitCode, 0);
    QVERIFY2(excludedCgroups().join(u' ').contains(u'/'), qPrintable(excludedCgroups().join(u' ')));
    QTest::qWait(1500);
    QCOMPARE(helper(QStringLiteral("exclude"), "sweep\n").exitCode, 0);
    QVERIFY2(!excludedCgroups().join(u' ').contains(u'/'), qPrintable(excludedCgroups().join(u' ')));
    QCOMPARE(run({ "nft", "list", "table", "inet", "tarn_exclude" }).out, rules);
    qInfo("ended programs: no program cgroup left; nft holds the table as it was loaded");
}

// --stop puts a running program back: its open connection is ended, and
// its next one goes through the tunnel.
void TestExclusionWorld::aStoppedProgramIsBackInTheTunnel()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    std::unique_ptr<TarnAppModel> model = makeModel(false);
    signIn(*model);
    QCoro::waitFor(model->toggleConnection());
    QVERIFY2(model->wireGuard()->state().isConnected(), qPrintable(model->wireGuard()->state().message()));
    const QString address = tunnelAddress(false);
    QVERIFY2(waitUntil([&] { return seenBy(serving(probeCommand(outside4, false))) == address; }, 12000),
             "nothing went through the tunnel");

    // Connects every half second, saying where from, until stopped.
    const QString loop = QStringLiteral("while :; do (exec 3<>/dev/tcp/%1/%2 && cat <&3); sleep 0.5; done")
                             .arg(outside4.toString())
                             .arg(echoPort);
    QProcess program;
    program.start(QStringLiteral(TARN_CTL_BINARY), { "exclude", "--", "bash", "-c", loop });
    QVERIFY(program.waitForStarted());
    const auto endProgram = qScopeGuard([&program] {
        program.terminate();
        program.waitForFinished();
    });
    QString said;
    QVERIFY(waitUntil([&] { return (said += QString::fromLatin1(program.readAllStandardOutput())).contains(u'\n'); },
                      5000));
    QCOMPARE(said.section(u'\n', 0, 0), clientVeth4.toString());

    const Run listed = run({ TARN_CTL_BINARY, "exclude", "--list" });
    const QStringList rows = listed.out.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 2);
    QVERIFY2(rows.at(1).endsWith(QStringLiteral("bash")), qPrintable(listed.out));
    const QString pid = rows.at(1).section(u' ', 0, 0);
    const Run status = run({ TARN_CTL_BINARY, "status" });
    QVERIFY2(status.out.contains(QStringLiteral("\nExcluded:     1 program runs outside the tunnel\n")),
             qPrintable(status.out));

    const Run stopped = serving({ TARN_CTL_BINARY, "exclude", "--stop", pid });
    QVERIFY2(stopped.exitCode == 0, qPrintable(stopped.err));
    program.readAllStandardOutput();
    said.clear();
    QVERIFY(waitUntil([&] { return (said += QString::fromLatin1(program.readAllStandardOutput())).contains(u'\n'); },
                      5000));
    QCOMPARE(said.section(u'\n', 0, 0), address);
    QCOMPARE(run({ TARN_CTL_BINARY, "exclude", "--list" }).out,
             QStringLiteral("No programs are running outside the tunnel.\n"));
    qInfo("--stop: the program's next connection came through the tunnel (%s)", qPrintable(address));
    QCoro::waitFor(model->toggleConnection());
}

// Without the unified hierarchy where nft looks, tarnctl says so in one line,
// exits 1, and neither the command runs nor anything changes.
void TestExclusionWorld::withoutCgroupV2NothingChanges()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    const QString rulesBefore = ruleset();
    QVERIFY(::mount("tarn-no-cgroup", "/sys/fs/cgroup", "tmpfs", 0, "mode=755") == 0);
    auto lift = qScopeGuard([] { ::umount2("/sys/fs/cgroup", MNT_DETACH); });
    const QString marker = m_files.filePath("ran");
    const Run refused = serving(excluded({ "touch", marker }));
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.out, QString());
    QCOMPARE(refused.err.count(u'\n'), 1);
    QVERIFY2(refused.err.contains(QStringLiteral("cgroup v2")), qPrintable(refused.err));
    QVERIFY(!QFile::exists(marker));
    // The helper, asked directly, says the same and changes nothing either.
    const Run direct = helper(QStringLiteral("exclude"), "start " + QByteArray::number(::getpid()) + '\n');
    QCOMPARE(direct.exitCode, tarn::helper::failureExitStatus);
    QVERIFY2(direct.err.contains(QStringLiteral("cgroup v2")), qPrintable(direct.err));
    QVERIFY(QDir(QStringLiteral("/sys/fs/cgroup")).isEmpty());
    // nft names a cgroup by its path only where it can see the hierarchy.
    lift.dismiss();
    QCOMPARE(::umount2("/sys/fs/cgroup", MNT_DETACH), 0);
    QCOMPARE(ruleset(), rulesBefore);
    qInfo("no cgroup v2: %s", qPrintable(refused.err.trimmed()));
}

int main(int argc, char *argv[])
{
    g_skipReason = prepareProcess();
    QCoreApplication app(argc, argv);
    TestExclusionWorld test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exclusion_world.moc"
