// The tunnel's link watch: its reading of the kernel's link and address
// announcements from crafted datagrams, then the real thing as root in a
// network namespace of the test's own, with a dummy interface named as the
// helper names the tunnel's.

#include "FakeTools.h"
#include "HelperProtocol.h"
#include "NetlinkBytes.h"
#include "RootSandbox.h"
#include "TunnelLinkWatch.h"
#include "WireGuardController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

using LinkChange = TunnelLinkWatch::LinkChange;
using LinkChanges = std::optional<QList<LinkChange>>;
using Kind = LinkChange::Kind;
// The macro specialises a Qt template and so has to stand at global scope, outside the unnamed
// namespace; without it the optional list could not be a test data column.
Q_DECLARE_METATYPE(LinkChanges)

using namespace std::chrono_literals;

namespace {

using namespace netlinkbytes;

// Empty when the sandbox was entered. main fills it before any test runs; initTestCase and init
// read it to leave out what needs the namespace.
QString g_skipReason;
const QString tunnelName = QString::fromLatin1(tarn::helper::tunnelInterface);

QString prepareSandboxProcess()
{
    // Looked for before the sandbox is entered: without ip the namespace would be of no use to
    // these tests.
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        return QStringLiteral("ip (iproute2) is not installed");
    return rootsandbox::enter(rootsandbox::Network::privateNamespace);
}

// The terminating zero is added by hand because a QByteArray does not count its own in its size:
// "tarn0" gives a payload of six bytes. The row for a name without its end calls attribute
// directly to leave it out.
QByteArray nameAttribute(quint16 type, const QByteArray &name)
{
    return attribute(type, name + QByteArray(1, '\0'));
}

// The braces zero the fields not set here, so the datagrams are the same on every run. The
// attributes follow the fixed header directly, which is where the parser has to start its walk.
QByteArray linkBody(int index, const QByteArray &attributes)
{
    ifinfomsg link {};
    link.ifi_family = AF_UNSPEC;
    link.ifi_index = index;
    return bytesOf(link) + attributes;
}

QByteArray addressBody(quint32 index, const QByteArray &attributes)
{
    ifaddrmsg address {};
    address.ifa_family = AF_INET;
    address.ifa_prefixlen = 24;
    address.ifa_index = index;
    return bytesOf(address) + attributes;
}

// Shared by several rows: whole for the good cases, cut or extended for the bad ones, so that the
// damage is the one difference from a datagram known to parse.
const QByteArray tunnelAdded = message(RTM_NEWLINK, linkBody(7, nameAttribute(IFLA_IFNAME, "tarn0")));

// Runs ip to its end before returning, so the change has been made when the caller goes on. A
// program that cannot start, a crash, a timeout and a non-zero exit all give false; ip's own
// complaint goes to the test's output through the forwarded channels.
bool ip(const QString &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("ip"), QProcess::splitCommand(arguments));
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The kernel here may lack dummy links: a veth pair then stands in, its
// first end named as the tunnel.
QString g_linkType = QStringLiteral("dummy");

// For veth the peer gets the name with a "p" after it, tarn0 and tarn0p. Deleting one end removes
// the other, so a single "link del" is enough for either type.
QString addLink(const QString &name)
{
    return g_linkType == u"veth" ? QStringLiteral("link add %1 type veth peer name %1p").arg(name)
                                 : QStringLiteral("link add %1 type dummy").arg(name);
}

// Handling one event may post another, so a single pass could leave a late signal undelivered; ten
// passes give such chains room to finish before a count of zero is believed.
void runPendingEvents()
{
    for (int pass = 0; pass < 10; ++pass)
        QCoreApplication::processEvents();
}

} // namespace

// The parsing case works on bytes alone and runs anywhere. The other two change real interfaces,
// so init skips them when the sandbox or both link types are unavailable.
class TestTunnelLinkWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void readsDatagrams_data();
    void readsDatagrams();

    void init();
    void cleanup();
    void signalsTheTunnelsLinkAndAddresses_data();
    void signalsTheTunnelsLinkAndAddresses();
    void controllerLearnsOfARemovedTunnelFromTheKernel();
};

void TestTunnelLinkWatch::initTestCase()
{
    if (!g_skipReason.isEmpty())
        return;
    // Tries each type by making and deleting a throwaway link and stops at the first that works.
    // g_linkType has to be set before addLink is called, since addLink reads it to choose the
    // command.
    for (const QString &type : { QStringLiteral("dummy"), QStringLiteral("veth") }) {
        g_linkType = type;
        if (ip(addLink(QStringLiteral("probe0")))) {
            ip(QStringLiteral("link del probe0"));
            return;
        }
    }
    // Neither type could be made; the empty value is what init takes as the reason to skip.
    g_linkType.clear();
}

void TestTunnelLinkWatch::readsDatagrams_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<LinkChanges>("expected");

    QTest::newRow("link added") << tunnelAdded << LinkChanges({ { Kind::linkAdded, 7, tunnelName } });
    // The MTU comes first, so the name is found only by stepping over an attribute of another
    // type.
    QTest::newRow("link removed, after another attribute") << message(
        RTM_DELLINK, linkBody(7, attribute(IFLA_MTU, bytesOf(quint32(1420))) + nameAttribute(IFLA_IFNAME, "tarn0")))
                                                           << LinkChanges({ { Kind::linkRemoved, 7, tunnelName } });
    QTest::newRow("IPv4 address with its label") << message(
        RTM_NEWADDR,
        addressBody(7, attribute(IFA_LOCAL, QByteArray("\x0a\x40\x00\x02", 4)) + nameAttribute(IFA_LABEL, "tarn0")))
                                                 << LinkChanges({ { Kind::addressAdded, 7, tunnelName } });
    // Without a label the name stays empty, and the interface index 7 is all that says whose
    // address it was.
    QTest::newRow("IPv6 address removed, no label") << message(RTM_DELADDR, addressBody(7, QByteArray()))
                                                    << LinkChanges({ { Kind::addressRemoved, 7, QString() } });
    // The route message in the middle is stepped over without ending the walk, and the two changes
    // come out in the order they were sent.
    QTest::newRow("two messages, routes pass by")
        << tunnelAdded + message(RTM_NEWROUTE, QByteArray(12, '\0')) + message(RTM_DELADDR, addressBody(3, {}))
        << LinkChanges({ { Kind::linkAdded, 7, tunnelName }, { Kind::addressRemoved, 3, QString() } });

    // Ten bytes of a netlink header that takes sixteen.
    QTest::newRow("header cut short") << tunnelAdded.left(10) << LinkChanges();
    QTest::newRow("link header cut short") << message(RTM_NEWLINK, QByteArray(8, '\0')) << LinkChanges();
    QTest::newRow("name without its end")
        << message(RTM_NEWLINK, linkBody(7, attribute(IFLA_IFNAME, "tarn0"))) << LinkChanges();
    // Seventeen characters, while Linux allows an interface name fifteen and its terminating zero.
    QTest::newRow("name longer than an interface's")
        << message(RTM_NEWLINK, linkBody(7, nameAttribute(IFLA_IFNAME, "abcdefghijklmnopq"))) << LinkChanges();
    QTest::newRow("name with a control character")
        << message(RTM_NEWLINK, linkBody(7, nameAttribute(IFLA_IFNAME, "tarn\x1b"))) << LinkChanges();
    QByteArray longAttribute = nameAttribute(IFLA_IFNAME, "tarn0");
    // The first two bytes of an attribute are its length. They now claim 64 where header, name and
    // zero come to ten, so a parser that believed them would read past the message.
    longAttribute.replace(0, sizeof(quint16), bytesOf(quint16(64)));
    QTest::newRow("attribute past its message") << message(RTM_NEWLINK, linkBody(7, longAttribute)) << LinkChanges();
    // One bad message refuses the whole datagram: the good one before it is not handed out by
    // itself.
    QTest::newRow("a good message, then a cut one")
        << tunnelAdded + tunnelAdded.left(tunnelAdded.size() - 4) << LinkChanges();
    QTest::newRow("trailing bytes") << tunnelAdded + QByteArray("abc") << LinkChanges();
}

void TestTunnelLinkWatch::readsDatagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(LinkChanges, expected);
    const LinkChanges parsed = TunnelLinkWatch::parseDatagram(datagram);
    // Compared first because QCOMPARE leaves the function on a mismatch: past this line both
    // optionals are filled or both are empty, and neither is dereferenced while empty.
    QCOMPARE(parsed.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(*parsed, *expected);
}

void TestTunnelLinkWatch::init()
{
    // init runs before each row of each case. Parsing needs neither root nor a namespace, so it
    // goes on where the others are skipped.
    if (QByteArrayView(QTest::currentTestFunction()) == "readsDatagrams")
        return;
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs its own network namespace: ") + g_skipReason));
    if (g_linkType.isEmpty())
        QSKIP("the kernel here can make neither a dummy link nor a veth pair");
}

void TestTunnelLinkWatch::cleanup()
{
    // Whichever of them the case made.
    for (const QString &name : { tunnelName, QStringLiteral("other0") }) {
        // Zero means there is no such interface. The row that removes the tunnel itself therefore
        // causes no failing ip call here, and a row that stopped half way still leaves nothing for
        // the next.
        if (::if_nametoindex(name.toLatin1().constData()) != 0)
            ip(QStringLiteral("link del ") + name);
    }
}

void TestTunnelLinkWatch::signalsTheTunnelsLinkAndAddresses_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("told");

    // Data functions run after initTestCase, so the link type has been settled by the time the
    // command text is built.
    const QString add = addLink(tunnelName);
    const QString address = QStringLiteral("address add 10.64.0.2/24 dev %1").arg(tunnelName);
    QTest::newRow("tunnel appears") << QStringList() << add << true;
    QTest::newRow("tunnel brought up") << QStringList { add } << QStringLiteral("link set %1 up").arg(tunnelName)
                                       << true;
    QTest::newRow("address given") << QStringList { add } << address << true;
    // nodad leaves out duplicate address detection, so the address does not pass through a
    // tentative stage first.
    QTest::newRow("IPv6 address given") << QStringList { add }
                                        << QStringLiteral("-6 address add fd64::2/64 dev %1 nodad").arg(tunnelName)
                                        << true;
    QTest::newRow("address taken") << QStringList { add, address }
                                   << QStringLiteral("address del 10.64.0.2/24 dev %1").arg(tunnelName) << true;
    QTest::newRow("tunnel removed") << QStringList { add, address } << QStringLiteral("link del %1").arg(tunnelName)
                                    << true;
    QTest::newRow("another interface appears") << QStringList() << addLink(QStringLiteral("other0")) << false;
    QTest::newRow("another interface's address") << QStringList { addLink(QStringLiteral("other0")) }
                                                 << QStringLiteral("address add 10.65.0.2/24 dev other0") << false;
}

void TestTunnelLinkWatch::signalsTheTunnelsLinkAndAddresses()
{
    QFETCH(QStringList, before);
    QFETCH(QString, change);
    QFETCH(bool, told);
    for (const QString &command : before)
        QVERIFY2(ip(command), qPrintable(command));
    // Made after the preparing commands, so that their announcements are not counted as the change
    // under test.
    TunnelLinkWatch watch(tunnelName);
    QVERIFY(watch.isWatching());
    QSignalSpy changed(&watch, &TunnelLinkWatch::tunnelChanged);
    QVERIFY2(ip(change), qPrintable(change));
    // At least one and not exactly one, since a single ip command can bring several announcements
    // from the kernel.
    if (told)
        QTRY_VERIFY(changed.count() >= 1);
    runPendingEvents();
    if (!told) {
        // A count of zero would also come from a watch that hears nothing, which is why the
        // tunnel's own link is added afterwards and has to be told.
        QCOMPARE(changed.count(), 0);
        // Still listening: the tunnel's own change is told.
        QVERIFY(ip(addLink(tunnelName)));
        QTRY_VERIFY(changed.count() >= 1);
    }
}

// The poll is an hour away: only the kernel's announcement can tell the
// controller in time that the tunnel went.
void TestTunnelLinkWatch::controllerLearnsOfARemovedTunnelFromTheKernel()
{
    FakeTools tools;
    QVERIFY(tools.isValid());
    tools.writeWgQuick("bin/wg-quick", "exit 97", "exit 97");
    tools.writeHelper("bin/tarn-helper", "exit 0", "exit 0");
    // The helper's report and the real link are set separately, as no fake interface table joins
    // them here. Both have to say the tunnel is there for the controller to start out connected.
    tools.setHelperTunnelUp(true);
    QVERIFY(ip(addLink(tunnelName)));

    WireGuardController::Environment environment;
    environment.wgQuickCandidates = { tools.path("bin/wg-quick") };
    environment.wgCandidates = { tools.path("bin/wg") };
    environment.runningAsRoot = [] { return true; };
    environment.helperPath = tools.path("bin/tarn-helper");
    environment.interfaceName = tunnelName;
    environment.pollInterval = 1h;
    environment.settings = std::make_shared<QSettings>(tools.path("settings.ini"), QSettings::IniFormat);
    WireGuardController controller(environment);
    QTRY_VERIFY(controller.state().isConnected());

    // Someone else takes the tunnel down.
    tools.setHelperTunnelUp(false);
    // The helper already reports the tunnel as down at this point, but nothing has prompted the
    // controller to ask; deleting the link below is the prompt.
    QElapsedTimer sinceRemoval;
    sinceRemoval.start();
    QVERIFY(ip(QStringLiteral("link del %1").arg(tunnelName)));
    QTRY_VERIFY(!controller.state().isConnected());
    qInfo("The controller left connected %lld ms after ip link del (the poll was an hour away)",
          static_cast<long long>(sinceRemoval.elapsed()));
}

int main(int argc, char *argv[])
{
    // Entered before Qt's application object exists, so that sockets and child processes made
    // later belong to the sandbox. A failure does not end the run: the reason is kept and the
    // parsing cases still go ahead.
    g_skipReason = prepareSandboxProcess();
    QCoreApplication app(argc, argv);
    TestTunnelLinkWatch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tunnel_link_watch.moc"
