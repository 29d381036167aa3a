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
#include "TarnApiClient.h"
#include "TarnAppModel.h"
#include "TestSupport.h"
#include "WireGuardController.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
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
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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

QString systemError(const char *what)
{
    return QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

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

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a command to its end with the event loop turning, so that the DNS
// servers of this process answer the lookups it makes.
Run run(const QStringList &argv, const QByteArray &input = {})
{
    QProcess process;
    process.start(argv.first(), argv.mid(1));
    process.write(input);
    process.closeWriteChannel();
    Run result;
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, 90000)) {
        process.kill();
        process.waitForFinished();
        result.err = argv.join(u' ') + QStringLiteral(" did not finish");
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

QString serverNamespace()
{
    return QStringLiteral("/proc/%1/ns/net").arg(qEnvironmentVariable("TARN_WORLD_SERVER_PID"));
}

Run onServer(const QStringList &argv)
{
    return run(QStringList { "nsenter", "--target", qEnvironmentVariable("TARN_WORLD_SERVER_PID"), "--net", "--" }
               + argv);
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

// A DNS server on the server side that records every name it is asked and
// answers each A question with one address (other types with no records).
class RecordingDns : public QObject
{
public:
    explicit RecordingDns(QString answer)
        : m_answer(QHostAddress(answer).toIPv4Address())
    { }

    QStringList names;
    // Records and never answers, as a server that is down or slow.
    bool silent = false;

    bool listen(const QHostAddress &address)
    {
        bool bound = false;
        const bool entered = inNamespace(serverNamespace(), [&] { bound = m_socket.bind(address, 53); });
        if (!entered || !bound)
            return false;
        connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                QHostAddress sender;
                quint16 port = 0;
                QByteArray query(int(m_socket.pendingDatagramSize()), '\0');
                m_socket.readDatagram(query.data(), query.size(), &sender, &port);
                const QByteArray answer = reply(query);
                if (!silent)
                    m_socket.writeDatagram(answer, sender, port);
            }
        });
        return true;
    }

private:
    QByteArray reply(const QByteArray &query)
    {
        if (query.size() < 17)
            return {};
        const qsizetype end = query.indexOf('\0', 12);
        if (end < 0 || end + 5 > query.size())
            return {};
        QByteArray name;
        for (qsizetype at = 12; at < end;) {
            const int length = quint8(query.at(at));
            name += (name.isEmpty() ? "" : ".") + query.mid(at + 1, length);
            at += length + 1;
        }
        names.append(QString::fromLatin1(name).toLower());
        const int type = (quint8(query.at(end + 1)) << 8) | quint8(query.at(end + 2));
        QByteArray out = query.left(end + 5);
        out[2] = char(0x81); // an answer, recursion desired
        out[3] = char(0x80); // recursion available, no error
        out[6] = 0;
        out[7] = char(type == 1 ? 1 : 0);
        out[8] = out[9] = out[10] = out[11] = 0; // no authority, no additional (EDNS) records
        if (type == 1) {
            out += QByteArray::fromHex("c00c00010001000000000004");
            for (const int shift : { 24, 16, 8, 0 })
                out += char((m_answer >> shift) & 0xff);
        }
        return out;
    }

    quint32 m_answer;
    QUdpSocket m_socket;
};

// The stacks' files, and the mounts and daemons one of them needs, undone in
// reverse by close().
class ResolverStack
{
public:
    ~ResolverStack() { close(); }

    QString lay(const QString &name)
    {
        m_name = name;
        const QString upper = layers + QStringLiteral("/etc-upper");
        const QString work = layers + QStringLiteral("/etc-work");
        for (const QString &folder : { upper, work }) {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
        }
        const QString root = name.isEmpty() ? QString() : stacksDirectory() + u'/' + name;
        if (!root.isEmpty()) {
            for (const char *folder : { "usr/sbin", "usr/bin", "usr/lib" }) {
                const QString layer = root + u'/' + QLatin1String(folder);
                if (!QFileInfo(layer).isDir())
                    continue;
                const QString target = u'/' + QLatin1String(folder);
                if (QString problem = mount(QStringLiteral("lowerdir=%1:%2").arg(layer, target), target, true);
                    !problem.isEmpty())
                    return problem;
            }
        }
        const bool hasEtc = !root.isEmpty() && QFileInfo(root + QStringLiteral("/etc")).isDir();
        const QString lower = hasEtc ? root + QStringLiteral("/etc:/etc") : QStringLiteral("/etc");
        if (QString problem
            = mount(QStringLiteral("lowerdir=%1,upperdir=%2,workdir=%3").arg(lower, upper, work), "/etc", false);
            !problem.isEmpty())
            return problem;
        // The machine before the stack: the LAN's server, as DHCP would have set it.
        if (!replaceResolvConf("nameserver 10.99.0.1\n"))
            return QStringLiteral("cannot write /etc/resolv.conf");

        if (name == QLatin1String("openresolv"))
            return addLanServer(QStringLiteral("tvc"));
        if (name == QLatin1String("resolvconf")) {
            // What the package's installation does: resolv.conf becomes its output.
            QFile::remove(QStringLiteral("/etc/resolv.conf"));
            if (!QFile::link(QStringLiteral("../run/resolvconf/resolv.conf"), QStringLiteral("/etc/resolv.conf"))
                || !QDir().mkpath(QStringLiteral("/run/resolvconf/interface")))
                return QStringLiteral("cannot link /etc/resolv.conf to resolvconf's");
            if (const Run enabled = run({ "resolvconf", "--enable-updates" }); enabled.exitCode != 0)
                return QStringLiteral("resolvconf --enable-updates: ") + enabled.err;
            return addLanServer(QStringLiteral("tvc.inet"));
        }
        if (name == QLatin1String("systemd-resolved"))
            return startResolved();
        return QString();
    }

    // What a user's resolver looks like: resolv.conf's bytes, and for
    // systemd-resolved its own account of every link.
    QByteArray state() const
    {
        QFile file(QStringLiteral("/etc/resolv.conf"));
        QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("(unreadable)");
        // Its labels are aligned to the longest one shown, which says nothing of the settings.
        if (m_name == QLatin1String("systemd-resolved")) {
            for (const QString &line : run({ "resolvectl", "status" }).out.split(u'\n'))
                text += line.simplified().toUtf8() + '\n';
        }
        return text;
    }

    QString log() const
    {
        QFile file(layers + QStringLiteral("/daemon.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    void close()
    {
        testsupport::stopInReverse(m_daemons);
        while (!m_mounts.isEmpty())
            ::umount2(QFile::encodeName(m_mounts.takeLast()).constData(), MNT_DETACH);
        ::umount2("/run/dbus", MNT_DETACH);
        QDir(QStringLiteral("/run/resolvconf")).removeRecursively();
        QDir(QStringLiteral("/run/systemd")).removeRecursively();
    }

private:
    QString mount(const QString &options, const QString &target, bool readOnly)
    {
        if (::mount("tarn-leaks", QFile::encodeName(target).constData(), "overlay", readOnly ? MS_RDONLY : 0,
                    options.toUtf8().constData())
            != 0)
            return systemError("laying a stack's files") + QStringLiteral(" over ") + target;
        m_mounts.append(target);
        return QString();
    }

    static bool replaceResolvConf(const QByteArray &text)
    {
        QFile::remove(QStringLiteral("/etc/resolv.conf"));
        QFile file(QStringLiteral("/etc/resolv.conf"));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }

    static QString addLanServer(const QString &record)
    {
        const Run added = run({ "resolvconf", "-a", record }, "nameserver 10.99.0.1\n");
        return added.exitCode == 0 ? QString() : QStringLiteral("resolvconf -a %1: %2").arg(record, added.err);
    }

    QProcess *startDaemon(const QString &program, const QStringList &arguments)
    {
        auto &process = m_daemons.emplace_back(std::make_unique<QProcess>());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardOutputFile(layers + QStringLiteral("/daemon.log"), QIODevice::Append);
        process->start(program, arguments);
        return process.get();
    }

    // A private system bus on the standard path and systemd-resolved on it,
    // its own user added to a copy of /etc/passwd and /etc/group.
    QString startResolved()
    {
        for (const auto &[file, line] : { std::pair { "/etc/passwd", "systemd-resolve:x:60991:60991::/:/bin/false\n" },
                                          std::pair { "/etc/group", "systemd-resolve:x:60991:\n" } }) {
            QFile account(QString::fromLatin1(file));
            if (!account.open(QIODevice::Append) || account.write(line) <= 0)
                return QStringLiteral("cannot add the systemd-resolve user to ") + QLatin1String(file);
        }
        QFile settings(QStringLiteral("/etc/systemd/resolved.conf"));
        if (!settings.open(QIODevice::WriteOnly)
            || settings.write("[Resolve]\nFallbackDNS=\nLLMNR=no\nMulticastDNS=no\nDNSSEC=no\nCache=no\n") <= 0)
            return QStringLiteral("cannot write resolved.conf");
        settings.close();
        QDir().mkpath(QStringLiteral("/run/dbus"));
        if (::mount("tarn-dbus", "/run/dbus", "tmpfs", 0, "mode=755") != 0)
            return systemError("mounting /run/dbus");
        QDir().mkpath(QStringLiteral("/run/systemd/resolve"));
        if (::chown("/run/systemd/resolve", 60991, 60991) != 0)
            return systemError("chown /run/systemd/resolve");
        QFile bus(layers + QStringLiteral("/system-bus.conf"));
        if (!bus.open(QIODevice::WriteOnly)
            || bus.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n"
                         "  <type>system</type>\n"
                         "  <listen>unix:path=/run/dbus/system_bus_socket</listen>\n"
                         "  <auth>EXTERNAL</auth>\n"
                         "  <policy context=\"default\">\n"
                         "    <allow user=\"*\"/>\n"
                         "    <allow own=\"*\"/>\n"
                         "    <allow send_destination=\"*\"/>\n"
                         "    <allow receive_sender=\"*\"/>\n"
                         "  </policy>\n"
                         "</busconfig>\n")
                <= 0)
            return QStringLiteral("cannot write the bus configuration");
        bus.close();
        startDaemon(QStringLiteral("dbus-daemon"), { "--config-file=" + bus.fileName(), "--nofork", "--nopidfile" });
        if (!waitUntil([] { return QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket")); }, 10000))
            return QStringLiteral("the private system bus did not start: ") + log();
        // Programs reach systemd-resolved through its stub listener; written
        // first, since in this mode it takes the servers this file names.
        if (!replaceResolvConf("nameserver 127.0.0.53\noptions edns0 trust-ad\n"))
            return QStringLiteral("cannot write /etc/resolv.conf");
        startDaemon(QStringLiteral("/usr/lib/systemd/systemd-resolved"), {});
        if (!waitUntil([] { return run({ "resolvectl", "status" }).exitCode == 0; }, 15000))
            return QStringLiteral("systemd-resolved did not answer: ") + log();
        if (const Run dns = run({ "resolvectl", "dns", "tvc", lanDns.toString() }); dns.exitCode != 0)
            return QStringLiteral("resolvectl dns tvc: ") + dns.err;
        return QString();
    }

    QString m_name;
    QStringList m_mounts;
    std::vector<std::unique_ptr<QProcess>> m_daemons;
};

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
    if (::unshare(CLONE_NEWNS) != 0)
        return systemError("unshare");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemError("making / private");
    // The world's recording resolvconf goes: each case lays the stack it needs.
    ::umount2("/usr/sbin", MNT_DETACH);
    if (::mount("tarn-leaks", "/run", "tmpfs", 0, "mode=755") != 0)
        return systemError("mounting a private /run");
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

// What `tarnctl check --json` found: each check's key and result.
struct CheckOutcome {
    int exitCode = -1;
    QMap<QString, QString> results;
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
    }
    return outcome;
}

// Every check passes, but the kill switch's, which is off here.
QMap<QString, QString> allPassing()
{
    return { { "routes", "pass" },      { "dns-servers", "pass" }, { "dns-lookup", "pass" },
             { "kill-switch", "skip" }, { "addresses", "pass" },   { "lan-drop", "pass" } };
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
    void debianResolvconfFallsBackToTheLan_data();
    void debianResolvconfFallsBackToTheLan();
    void checkSeesLeaks_data();
    void checkSeesLeaks();

private:
    Run connectTunnel() { return run({ tarnctl, QStringLiteral("connect"), QStringLiteral("sg") }); }

    RecordingDns m_lan { lanAnswer };
    RecordingDns m_tunnel { tunnelAnswer };
    ResolverStack m_stack;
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
    run({ tarnctl, QStringLiteral("kill-switch"), QStringLiteral("off") });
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
    // tunnel's, and the C library turns to it whenever the tunnel's is slow.
    QTest::newRow("Debian's resolvconf") << QStringLiteral("resolvconf") << QStringLiteral("fail");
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

void TestLeaksWorld::debianResolvconfFallsBackToTheLan_data()
{
    QTest::addColumn<bool>("killSwitch");
    QTest::newRow("kill switch off") << false;
    QTest::newRow("kill switch on") << true;
}

// Debian's resolvconf lists the LAN's server after the tunnel's (it has no
// exclusive mode), so a silent tunnel server sends lookups to the LAN; the
// kill switch's block is what keeps them in.
void TestLeaksWorld::debianResolvconfFallsBackToTheLan()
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

    m_tunnel.silent = true;
    const qsizetype lanBefore = m_lan.names.size();
    const QString name = freshName();
    const QString answer = lookUp(name);
    const QStringList seenOnLan = m_lan.names.mid(lanBefore);
    qInfo("Debian's resolvconf, the tunnel's server silent, %s: the LAN's server saw %lld queries",
          killSwitch ? "kill switch on" : "kill switch off", static_cast<long long>(seenOnLan.size()));
    QVERIFY2(m_tunnel.names.contains(name), qPrintable(m_tunnel.names.join(u' ')));
    if (killSwitch) {
        QVERIFY2(seenOnLan.isEmpty(), qPrintable(seenOnLan.join(u' ')));
        QVERIFY(answer != lanAnswer);
        // tarnctl check sees the block as the helper loaded it, then gone.
        const CheckOutcome held = checkForLeaks();
        QVERIFY2(held.results.value(QStringLiteral("kill-switch")) == QLatin1String("pass"), qPrintable(held.printed));
        const Run removed = run({ "nft", "delete", "table", "inet", "tarn_killswitch" });
        QVERIFY2(removed.exitCode == 0, qPrintable(removed.err));
        const CheckOutcome gone = checkForLeaks();
        QVERIFY2(gone.results.value(QStringLiteral("kill-switch")) == QLatin1String("fail"), qPrintable(gone.printed));
        QCOMPARE(gone.exitCode, 1);
    } else {
        QVERIFY2(seenOnLan.contains(name), qPrintable(seenOnLan.join(u' ')));
        QCOMPARE(answer, lanAnswer);
    }
}

void TestLeaksWorld::checkSeesLeaks_data()
{
    QTest::addColumn<QString>("stack");
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<QString>("failing");
    const QStringList rewrite { QStringLiteral("sh"), QStringLiteral("-c"),
                                QStringLiteral("echo 'nameserver 10.99.0.1' > /etc/resolv.conf") };
    QTest::newRow("openresolv, resolv.conf rewritten")
        << QStringLiteral("openresolv") << rewrite << QStringLiteral("dns-servers");
    QTest::newRow("systemd-resolved, resolv.conf rewritten")
        << QStringLiteral("systemd-resolved") << rewrite << QStringLiteral("dns-servers");
    QTest::newRow("systemd-resolved, another ~. link")
        << QStringLiteral("systemd-resolved") << QStringList { "resolvectl", "domain", "tvc", "~." }
        << QStringLiteral("dns-servers");
    // Half the outside through the LAN: suppress_prefixlength 0 hides only default routes.
    QTest::newRow("openresolv, a route by hand")
        << QStringLiteral("openresolv") << QStringList { "ip", "route", "add", "128.0.0.0/1", "via", "10.99.0.1" }
        << QStringLiteral("routes");
}

void TestLeaksWorld::checkSeesLeaks()
{
    QFETCH(QString, stack);
    QFETCH(QStringList, change);
    QFETCH(QString, failing);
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
    expected[failing] = QStringLiteral("fail");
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
    QCOMPARE(model.leakCheck()->summary(), QStringLiteral("1 check failed."));
}

int main(int argc, char *argv[])
{
    g_skipReason = prepareProcess();
    QCoreApplication app(argc, argv);
    TestLeaksWorld test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_leaks_world.moc"
