// The default-route watch: its reading of the kernel's route announcements
// from crafted datagrams, then the real thing as root in a network namespace
// of the test's own (a veth link, routes added and removed with ip).

#include "DefaultRouteWatch.h"
#include "NetlinkBytes.h"
#include "RootSandbox.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

using RouteChange = DefaultRouteWatch::RouteChange;
using RouteChanges = std::optional<QList<RouteChange>>;
// The test table stores cells as QVariant, so addColumn and QFETCH need this type registered. The
// macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(RouteChanges)

using namespace std::chrono_literals;

namespace {

using namespace netlinkbytes;

// Why the namespace cases cannot run here; empty when they can.
QString g_skipReason;

// Before QCoreApplication, while the process has one thread.
QString prepareSandboxProcess()
{
    // Looked up first because every namespace case changes routes by running ip. Whichever text is
    // returned here ends up as the reason those cases are skipped.
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        return QStringLiteral("ip (iproute2) is not installed");
    // From here on the process sees its own empty network, so the addresses and routes made below
    // never touch the machine's.
    return rootsandbox::enter(rootsandbox::Network::privateNamespace);
}

// The route header holds the table in a single byte, so a number such as 51820 only fits in this
// 32-bit attribute.
QByteArray tableAttribute(quint32 table)
{
    return attribute(RTA_TABLE, bytesOf(table));
}

// Builds what follows the netlink header in a route announcement: the fixed rtmsg, then its
// attributes. A destinationLength of 0 means a default route. The rtmsg is 12 bytes, a multiple of
// netlink's 4-byte alignment, so the attributes can follow it without padding.
QByteArray routeBody(quint8 family, quint8 destinationLength, quint8 table, const QByteArray &attributes = {})
{
    rtmsg route {};
    route.rtm_family = family;
    route.rtm_dst_len = destinationLength;
    route.rtm_table = table;
    route.rtm_protocol = RTPROT_BOOT;
    route.rtm_scope = RT_SCOPE_UNIVERSE;
    route.rtm_type = RTN_UNICAST;
    return bytesOf(route) + attributes;
}

// The message with its first length field (the message's own) set to length.
QByteArray withLength(QByteArray bytes, quint32 length)
{
    // Only the claimed length changes; the number of bytes stays the same, which is what makes the
    // claim false. The array is taken by value, so the shared constant passed in by the rows is
    // left as it was.
    bytes.replace(0, sizeof(length), bytesOf(length));
    return bytes;
}

// Serves twice: as a datagram for the parser rows, and as the message a process sends to the live
// watch in ignoresAnnouncementsFromProcesses.
const QByteArray mainDefaultAdded = message(RTM_NEWROUTE, routeBody(AF_INET, 0, RT_TABLE_MAIN));

// Runs one ip command to its end, so by the time it returns the kernel has made the change and
// queued its announcement. False covers a program that did not start, a timeout, a crash and a
// nonzero exit code alike. The forwarded channels put ip's own error text in the test's output.
bool ip(const QString &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QStringLiteral("ip"), QProcess::splitCommand(arguments));
    return process.waitForFinished() && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Lets the watch read what the kernel has queued for it and, with no settle
// delay, fire: both take a pass or two of the event loop, no waiting.
void runPendingEvents()
{
    // A fixed number of passes, because the callers mostly check that no further signal comes, and
    // there is no condition to wait for in that. processEvents returns when nothing is pending, so
    // a quiet watch costs next to no time.
    for (int pass = 0; pass < 10; ++pass)
        QCoreApplication::processEvents();
}

// The port the kernel gave the watch's socket: the one netlink socket in this
// process that listens to route announcements.
std::optional<quint32> watchPort()
{
    // The entries are links whose targets, such as a socket's, are not paths that exist. QDir
    // lists such links only with the System filter. Each entry's name is the descriptor number
    // itself.
    const QStringList descriptors = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    for (const QString &name : descriptors) {
        // Both are set afresh for each descriptor: getsockname overwrites the address, and reads
        // the length as the room available before writing back the size used.
        sockaddr_nl address {};
        socklen_t length = sizeof(address);
        // The call fails for descriptors that are not sockets, which passes over them. The family
        // is checked before the groups because another kind of socket fills these bytes with a
        // different layout.
        if (::getsockname(name.toInt(), reinterpret_cast<sockaddr *>(&address), &length) == 0
            && address.nl_family == AF_NETLINK && (address.nl_groups & RTMGRP_IPV4_ROUTE) != 0)
            return address.nl_pid;
    }
    return std::nullopt;
}

} // namespace

// Qt Test calls init and cleanup around every row of a data-driven test, so each route case starts
// with a new link and no routes left from the row before.
class TestDefaultRouteWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsDatagrams_data();
    void readsDatagrams();

    void init();
    void cleanup();
    void signalsMainDefaultRouteChanges_data();
    void signalsMainDefaultRouteChanges();
    void coalescesChangesWithinTheSettleDelay();
    void ignoresAnnouncementsFromProcesses();

private:
    // Tells cleanup whether there is a link to delete. It stays false for the datagram rows, where
    // init returns before making one.
    bool m_linkMade = false;
};

// An expected value without a list, RouteChanges(), means the datagram is refused as a whole. An
// empty list means it was well formed but held no route changes. The two must not be confused.
void TestDefaultRouteWatch::readsDatagrams_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<RouteChanges>("expected");

    // The fields are, in order: whether the route was removed, the address family, the
    // destination's prefix length and the table.
    const RouteChange ipv4MainDefault { false, AF_INET, 0, RT_TABLE_MAIN };
    QTest::newRow("IPv4 default route added to main") << mainDefaultAdded << RouteChanges({ ipv4MainDefault });
    QTest::newRow("IPv6 default route removed from main")
        << message(RTM_DELROUTE, routeBody(AF_INET6, 0, RT_TABLE_MAIN))
        << RouteChanges({ { true, AF_INET6, 0, RT_TABLE_MAIN } });
    // The header's byte holds only the placeholder RT_TABLE_COMPAT; the expected 51820 can come
    // from nowhere but the attribute.
    QTest::newRow("table beyond 255 named by its attribute")
        << message(RTM_NEWROUTE, routeBody(AF_INET, 0, RT_TABLE_COMPAT, tableAttribute(51820)))
        << RouteChanges({ { false, AF_INET, 0, 51820 } });
    QTest::newRow("attributes before the table")
        << message(RTM_NEWROUTE,
                   routeBody(AF_INET, 16, RT_TABLE_MAIN,
                             attribute(RTA_GATEWAY, QByteArray("\x0a\x4d\x00\x01", 4)) + tableAttribute(RT_TABLE_MAIN)))
        << RouteChanges({ { false, AF_INET, 16, RT_TABLE_MAIN } });
    QTest::newRow("two messages") << mainDefaultAdded + message(RTM_DELROUTE, routeBody(AF_INET6, 64, RT_TABLE_MAIN))
                                  << RouteChanges({ ipv4MainDefault, { true, AF_INET6, 64, RT_TABLE_MAIN } });
    QTest::newRow("other messages pass by")
        << message(NLMSG_DONE, bytesOf(qint32(0))) + message(RTM_NEWLINK, QByteArray(16, '\0'))
        << RouteChanges(QList<RouteChange>());

    // Ten bytes cannot hold the 16-byte netlink header, so not even the length field may be relied
    // on.
    QTest::newRow("header cut short") << mainDefaultAdded.left(10) << RouteChanges();
    QTest::newRow("length past the datagram")
        << withLength(mainDefaultAdded, mainDefaultAdded.size() + 8) << RouteChanges();
    // A length of 8 is less than the 16-byte header it belongs to. A reader that stepped by it
    // would land inside the same header.
    QTest::newRow("length inside its own header") << withLength(mainDefaultAdded, 8) << RouteChanges();
    // The body has 4 bytes where an rtmsg needs 12.
    QTest::newRow("route header cut short") << message(RTM_NEWROUTE, QByteArray(4, '\0')) << RouteChanges();
    // An attribute starts with its 16-bit length. The true one is 8, four bytes of header and four
    // of table number; claiming 64 runs past the message, whose own length stays correct.
    QByteArray longAttribute = tableAttribute(RT_TABLE_MAIN);
    longAttribute.replace(0, sizeof(quint16), bytesOf(quint16(64)));
    QTest::newRow("attribute past its message")
        << message(RTM_NEWROUTE, routeBody(AF_INET, 0, RT_TABLE_MAIN, longAttribute)) << RouteChanges();
    // Two bytes cannot hold a 32-bit table number. The datagram is refused, with no falling back
    // on the table in the route header.
    QTest::newRow("table attribute of two bytes")
        << message(RTM_NEWROUTE, routeBody(AF_INET, 0, RT_TABLE_MAIN, attribute(RTA_TABLE, QByteArray(2, '\1'))))
        << RouteChanges();
    // Reading is all or nothing: the complete first message is not reported when the second is
    // cut.
    QTest::newRow("a good message, then a cut one")
        << mainDefaultAdded + mainDefaultAdded.left(mainDefaultAdded.size() - 4) << RouteChanges();
    QTest::newRow("trailing bytes") << mainDefaultAdded + QByteArray("abc") << RouteChanges();
}

void TestDefaultRouteWatch::readsDatagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(RouteChanges, expected);
    const RouteChanges parsed = DefaultRouteWatch::parseDatagram(datagram);
    // QCOMPARE leaves the function when it fails, so past this line both have a list or neither
    // has, and testing expected alone is enough before dereferencing both.
    QCOMPARE(parsed.has_value(), expected.has_value());
    if (expected)
        QCOMPARE(*parsed, *expected);
}

void TestDefaultRouteWatch::init()
{
    // Parsing needs neither root nor a network, so these rows run even where the sandbox could not
    // be set up.
    if (QByteArrayView(QTest::currentTestFunction()) == "readsDatagrams")
        return;
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs its own network namespace: ") + g_skipReason));
    // A veth pair with both ends up: the LAN link the routes go through.
    m_linkMade = ip("link add lan0 type veth peer name lan1");
    // A missing veth driver is a limit of the machine, so it skips. Once the link exists, the
    // steps below are expected to work and count as failures.
    if (!m_linkMade)
        QSKIP("the kernel here cannot make a veth pair");
    QVERIFY(ip("address add 10.77.0.2/24 dev lan0"));
    // With nodad the address skips duplicate address detection and is usable at once.
    QVERIFY(ip("-6 address add fd77::2/64 dev lan0 nodad"));
    QVERIFY(ip("link set lan1 up"));
    QVERIFY(ip("link set lan0 up"));
}

void TestDefaultRouteWatch::cleanup()
{
    // Takes its routes, in every table, and its peer with it.
    if (m_linkMade)
        ip("link del lan0");
    m_linkMade = false;
}

// The before commands run ahead of the watch's creation, the during commands while it exists, and
// wakes is the number of signals the latter must cause.
void TestDefaultRouteWatch::signalsMainDefaultRouteChanges_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("during");
    QTest::addColumn<int>("wakes");

    const QString ipv4Default = QStringLiteral("route add default via 10.77.0.1 dev lan0");
    const QString ipv6Default = QStringLiteral("-6 route add default via fd77::1 dev lan0");
    QTest::newRow("IPv4 default route added to main") << QStringList() << QStringList { ipv4Default } << 1;
    QTest::newRow("IPv4 default route removed from main")
        << QStringList { ipv4Default } << QStringList { "route del default via 10.77.0.1 dev lan0" } << 1;
    QTest::newRow("IPv6 default route added to main") << QStringList() << QStringList { ipv6Default } << 1;
    QTest::newRow("IPv6 default route removed from main")
        << QStringList { ipv6Default } << QStringList { "-6 route del default via fd77::1 dev lan0" } << 1;
    QTest::newRow("default route replaced in main")
        << QStringList { ipv4Default } << QStringList { "route replace default via 10.77.0.3 dev lan0" } << 1;
    // Three changes that each count, yet one signal, because they are all queued before the watch
    // reads.
    QTest::newRow("a renewal's burst") << QStringList { ipv4Default }
                                       << QStringList { "route del default via 10.77.0.1 dev lan0",
                                                        "route add default via 10.77.0.3 dev lan0", ipv6Default }
                                       << 1;
    // From here on no row may wake the watch: either the table is not main, or the destination has
    // a prefix length, such as /16, /32 or /48, and so is no default route.
    QTest::newRow("default route added to table 51820")
        << QStringList() << QStringList { "route add default dev lan0 table 51820" } << 0;
    QTest::newRow("IPv6 default route added to table 51821")
        << QStringList() << QStringList { "-6 route add default dev lan0 table 51821" } << 0;
    QTest::newRow("default route removed from table 51820")
        << QStringList { "route add default dev lan0 table 51820" }
        << QStringList { "route del default dev lan0 table 51820" } << 0;
    QTest::newRow("default route added to table 100")
        << QStringList() << QStringList { "route add default via 10.77.0.1 dev lan0 table 100" } << 0;
    QTest::newRow("network route added to main")
        << QStringList() << QStringList { "route add 10.88.0.0/16 via 10.77.0.1 dev lan0" } << 0;
    QTest::newRow("host route removed from main")
        << QStringList { "route add 10.99.0.7/32 via 10.77.0.1 dev lan0" }
        << QStringList { "route del 10.99.0.7/32 via 10.77.0.1 dev lan0" } << 0;
    QTest::newRow("IPv6 network route added to main")
        << QStringList() << QStringList { "-6 route add fd88::/48 via fd77::1 dev lan0" } << 0;
}

void TestDefaultRouteWatch::signalsMainDefaultRouteChanges()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, during);
    QFETCH(int, wakes);
    for (const QString &command : before)
        QVERIFY2(ip(command), qPrintable(command));
    // Made after the before commands, since a netlink socket receives only what is announced once
    // it has joined the group.
    DefaultRouteWatch watch(0ms);
    QVERIFY(watch.isWatching());
    QSignalSpy changed(&watch, &DefaultRouteWatch::defaultRouteChanged);

    // All announced before the watch reads any of them: they come as one burst.
    for (const QString &command : during)
        QVERIFY2(ip(command), qPrintable(command));
    // QTRY_COMPARE runs the event loop until the count is reached. With 0 expected it would
    // succeed at once and prove nothing, so those rows rely on the passes below.
    if (wakes > 0)
        QTRY_COMPARE(changed.count(), wakes);
    // Gives an unwanted signal, or a second one for the same burst, its chance to arrive before
    // the final count.
    runPendingEvents();
    QCOMPARE(changed.count(), wakes);

    // The watch still answers a change that counts.
    QVERIFY(ip("route replace default via 10.77.0.9 dev lan0"));
    // For the rows with 0 wakes this shows that the silence came from filtering and not from a
    // watch that hears nothing. The command is replace because some rows leave a default route
    // behind, on which add would fail.
    QTRY_COMPARE(changed.count(), wakes + 1);
}

void TestDefaultRouteWatch::coalescesChangesWithinTheSettleDelay()
{
    // Long enough for three ip runs on a busy machine.
    DefaultRouteWatch watch(3s);
    QSignalSpy changed(&watch, &DefaultRouteWatch::defaultRouteChanged);
    for (const char *command :
         { "route add default via 10.77.0.1 dev lan0", "-6 route add default via fd77::1 dev lan0",
           "route del default via 10.77.0.1 dev lan0" }) {
        QVERIFY2(ip(QLatin1String(command)), command);
        // Read now, one at a time, inside the delay.
        runPendingEvents();
    }
    // All three changes have been read by now, so a count of 0 means the signal is being held back
    // by the delay.
    QCOMPARE(changed.count(), 0);
    // The timeout is given because the default of 5 seconds leaves little room above a 3-second
    // delay.
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
    runPendingEvents();
    QCOMPARE(changed.count(), 1);

    // The next change starts a new delay.
    QVERIFY(ip("route add default via 10.77.0.1 dev lan0"));
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 10000);
}

void TestDefaultRouteWatch::ignoresAnnouncementsFromProcesses()
{
    DefaultRouteWatch watch(0ms);
    QSignalSpy changed(&watch, &DefaultRouteWatch::defaultRouteChanged);
    // Looked up once the watch exists, as its socket must be open to be found, and before the
    // sender opens a netlink socket of its own.
    const std::optional<quint32> port = watchPort();
    QVERIFY(port);
    // What a process sends is the kernel's own announcement, word for word.
    QVERIFY(DefaultRouteWatch::parseDatagram(mainDefaultAdded)->first().isMainDefault());

    const int sender = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    QVERIFY(sender >= 0);
    sockaddr_nl destination {};
    destination.nl_family = AF_NETLINK;
    // A nonzero port with no groups set addresses the watch's socket alone. The message then
    // arrives with the sender's own port as its source, where the kernel's announcements carry 0.
    destination.nl_pid = *port;
    const ssize_t sent = ::sendto(sender, mainDefaultAdded.constData(), mainDefaultAdded.size(), 0,
                                  reinterpret_cast<const sockaddr *>(&destination), sizeof(destination));
    ::close(sender);
    // If the send had been refused, the silence checked next would prove nothing.
    QCOMPARE(sent, mainDefaultAdded.size());
    runPendingEvents();
    QCOMPARE(changed.count(), 0);

    QVERIFY(ip("route add default via 10.77.0.1 dev lan0"));
    // A count of exactly 1 shows that the kernel's announcement got through and the process's
    // message was not merely late.
    QTRY_COMPARE(changed.count(), 1);
}

int main(int argc, char *argv[])
{
    // A reason does not end the run; it is kept for init, so the datagram rows are still tested.
    g_skipReason = prepareSandboxProcess();
    QCoreApplication app(argc, argv);
    TestDefaultRouteWatch test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_default_route_watch.moc"
