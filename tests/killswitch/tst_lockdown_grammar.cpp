// Lockdown's outside input, refused whole unless it fits: root's own
// configuration of the service, the resolvers' files, the marker read back at
// boot, and the status report's lockdown and service lines. The rendered table with a lockdown's exceptions is
// checked by the real nft in a network namespace of this process's own.

#include "BuildConfig.h"
#include "HelperConfig.h"
#include "HelperProtocol.h"
#include "LockdownMarker.h"
#include "ProcessRun.h"
#include "RootSandbox.h"
#include "Ruleset.h"
#include "UpstreamServers.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using killswitch::LockdownMarker;
using killswitch::ServiceAddress;
using tarn::helper::ServiceOrigin;
using OptionalOrigin = std::optional<ServiceOrigin>;
using OptionalMarker = std::optional<LockdownMarker>;
using OptionalReport = std::optional<tarn::helper::StatusReport>;
// QTest keeps the columns of a data table as QVariant values, so addColumn and QFETCH need these
// optional types known to the meta-type system. The declarations stand at global scope because the
// macro specialises a Qt template and cannot be used inside the anonymous namespace.
Q_DECLARE_METATYPE(OptionalOrigin)
Q_DECLARE_METATYPE(OptionalMarker)
Q_DECLARE_METATYPE(OptionalReport)

namespace {

// Set once in main before a test runs. Empty means that nft was found and the private network
// namespace was entered. Only the nft check reads it, so the parser tests still run on a machine
// without nft.
QString g_skipReason;

// The view borrows the bytes and copies nothing, so the QByteArray must outlive its use. The size
// is passed along instead of being searched for, so an empty array gives an empty view and a zero
// byte in the input would not cut it short.
std::string_view view(const QByteArray &bytes)
{
    return { bytes.constData(), std::size_t(bytes.size()) };
}

// The leading flag is false for IPv4 and true for IPv6, and it has to agree with the address text.
// The port is part of the value, so the same host on another port is a different service address.
const ServiceAddress api4 { false, "192.0.2.10", 443 };
const ServiceAddress api6 { true, "2001:db8::10", 443 };
// 2001:db8::10 in network byte order: 20 01 0d b8, then the eleven zero bytes that the double
// colon stands for, then 10.
const std::array<std::uint8_t, 16> api6Bytes { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10 };

} // namespace

// Each parser here gets a table of inputs from the _data slot of the same name, and the slot then
// runs once per row. An expected value that is an empty optional means the whole input must be
// refused, not read in part. Valid rows sit beside near misses that differ in one detail, so a
// parser that becomes more lenient fails on a named row. The last slot goes from a marker through
// the exceptions to the rendered table, and hands that to nft.
class TestLockdownGrammar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serviceOrigin_data();
    void serviceOrigin();
    void helperConfig_data();
    void helperConfig();
    void helperConfigFile_data();
    void helperConfigFile();
    void installedConfigNamesTheBuiltInOrigin();
    void nameservers_data();
    void nameservers();
    void upstreamServersBehindTheStub();
    void marker_data();
    void marker();
    void markerRoundTrips();
    void reportLockdownLine_data();
    void reportLockdownLine();
    void lockdownTablePassesNftCheck();
};

// An accepted origin is a scheme, a host, an optional port and at most one trailing slash. Without
// a port the scheme decides it: 443 for https and 80 for http.
void TestLockdownGrammar::serviceOrigin_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<OptionalOrigin>("expected");
    const OptionalOrigin refused;
    // Builds the expected origin for a host given by name. The HostName wrapper matters to the
    // comparison, because the host can also be an IpAddress, as in the two address rows below.
    const auto named = [](const char *name, std::uint16_t port) {
        return OptionalOrigin(ServiceOrigin { tarn::helper::HostName { name }, port });
    };
    QTest::newRow("https, its port") << QByteArray("https://api.example.com") << named("api.example.com", 443);
    QTest::newRow("http, its port") << QByteArray("http://api.example.com") << named("api.example.com", 80);
    QTest::newRow("a port given") << QByteArray("http://api.example.com:8080") << named("api.example.com", 8080);
    QTest::newRow("one trailing slash") << QByteArray("https://api.example.com/") << named("api.example.com", 443);
    QTest::newRow("an IPv4 address") << QByteArray("http://10.99.0.1:8080")
                                     << OptionalOrigin(ServiceOrigin {
                                            tarn::helper::IpAddress { AF_INET, { 10, 99, 0, 1 } }, 8080 });
    // The brackets only mark where the address ends in the text. The parsed value holds the
    // sixteen raw bytes and the default port of https.
    QTest::newRow("an IPv6 address in brackets")
        << QByteArray("https://[2001:db8::10]")
        << OptionalOrigin(ServiceOrigin { tarn::helper::IpAddress { AF_INET6, api6Bytes }, 443 });
    // Without brackets the last colon could belong to the address or begin a port, so the text is
    // refused instead of being given one of the two readings.
    QTest::newRow("an IPv6 address without brackets") << QByteArray("https://2001:db8::10") << refused;
    QTest::newRow("a path") << QByteArray("https://api.example.com/v1") << refused;
    QTest::newRow("a query") << QByteArray("https://api.example.com?x=1") << refused;
    QTest::newRow("credentials") << QByteArray("https://me@api.example.com") << refused;
    QTest::newRow("another scheme") << QByteArray("ftp://api.example.com") << refused;
    QTest::newRow("no scheme") << QByteArray("api.example.com:443") << refused;
    QTest::newRow("port zero") << QByteArray("https://api.example.com:0") << refused;
    // 65536 is one more than a 16-bit port can hold. Cut down to 16 bits it would become 0, so the
    // range has to be checked before the number is narrowed.
    QTest::newRow("port too large") << QByteArray("https://api.example.com:65536") << refused;
    QTest::newRow("empty port") << QByteArray("https://api.example.com:") << refused;
    QTest::newRow("empty host") << QByteArray("https://") << refused;
    QTest::newRow("a space in the name") << QByteArray("https://api example.com") << refused;
    QTest::newRow("two slashes") << QByteArray("https://api.example.com//") << refused;
}

void TestLockdownGrammar::serviceOrigin()
{
    QFETCH(QByteArray, text);
    QFETCH(OptionalOrigin, expected);
    QCOMPARE(tarn::helper::parseServiceOrigin(view(text)), expected);
}

void TestLockdownGrammar::helperConfig_data()
{
    QTest::addColumn<QByteArray>("text");
    // An empty refusal means the text must be accepted. Otherwise it is the exact message
    // expected, so a change of wording in the parser has to be made here too.
    QTest::addColumn<QString>("refusal");
    QTest::newRow("the key alone") << QByteArray("service-origin = https://api.example.com\n") << QString();
    QTest::newRow("comments, blank lines, no spaces, no final line break")
        << QByteArray("# The service\n\n\tservice-origin=https://api.example.com") << QString();
    QTest::newRow("empty") << QByteArray("") << "no service-origin";
    QTest::newRow("comments only") << QByteArray("# nothing\n") << "no service-origin";
    // Line numbers count from 1 and name the line that breaks the rule. Here that is the second
    // service-origin, not the first one it repeats. Two different origins are refused, and neither
    // the first nor the last wins.
    QTest::newRow("twice") << QByteArray("service-origin = https://a.example\nservice-origin = https://b.example\n")
                           << "line 2: service-origin given twice";
    QTest::newRow("another key") << QByteArray("service-origin = https://a.example\nport = 22\n")
                                 << "line 2: unknown key";
    QTest::newRow("not a key and value") << QByteArray("https://a.example\n") << "line 1: not <key> = <value>";
    QTest::newRow("a bad origin") << QByteArray("service-origin = https://a.example/path\n")
                                  << "line 1: not an http(s)://host[:port] origin";
    // Lines end at the line feed alone, so a file with Windows line endings keeps the carriage
    // return as the last byte of the line. That is refused as a control character, although the
    // tab that leads a line in the second row is allowed.
    QTest::newRow("a carriage return") << QByteArray("service-origin = https://a.example\r\n")
                                       << "line 1: a control character";
    // 5000 bytes against a limit of 4096. The content is one long comment, which within the limit
    // would give the message about the missing service-origin, so this message shows that the size
    // is tested first.
    QTest::newRow("larger than the limit") << QByteArray(5000, '#') << "larger than 4 KiB";
}

void TestLockdownGrammar::helperConfig()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, refusal);
    const auto parsed = tarn::helper::parseHelperConfig(view(text));
    if (refusal.isEmpty()) {
        QVERIFY(std::holds_alternative<ServiceOrigin>(parsed));
        // The accepted rows both use https without a port, so 443 is right for them. A new
        // accepted row with another port would need a column of its own.
        QCOMPARE(std::get<ServiceOrigin>(parsed).port, std::uint16_t(443));
    } else {
        QVERIFY(std::holds_alternative<std::string>(parsed));
        QCOMPARE(QString::fromStdString(std::get<std::string>(parsed)), refusal);
    }
}

// Root reads the file only when nobody else could have written it; absent, the built-in origin holds.
void TestLockdownGrammar::helperConfigFile_data()
{
    QTest::addColumn<bool>("present");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<int>("mode");
    // The folder's mode is a column because whoever may write to a folder can replace a file in
    // it, whatever the mode of the file itself.
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("problem");
    QTest::newRow("root's, 0644") << true << 0U << 0644 << 0755 << "http://10.99.0.1:8080" << QString();
    // With present false the file is never made, so the owner and mode in this row are not used.
    QTest::newRow("absent: the built-in origin") << false << 0U << 0 << 0755 << "https://api.example.com" << QString();
    QTest::newRow("another user's") << true << 1000U << 0644 << 0755 << QString()
                                    << "is not a regular file writable by root alone";
    QTest::newRow("group-writable") << true << 0U << 0664 << 0755 << QString()
                                    << "is not a regular file writable by root alone";
    // The file would pass by itself, being root's with mode 0644. Only the folder's 0777 makes the
    // difference, and the message names the folder.
    QTest::newRow("in a folder anyone may write")
        << true << 0U << 0644 << 0777 << QString() << "is in a folder that is not root's alone";
}

void TestLockdownGrammar::helperConfigFile()
{
    // Giving a file to another user takes root. This slot asks for the user id itself instead of
    // using g_skipReason, because it needs neither nft nor the namespace.
    if (::geteuid() != 0)
        QSKIP("needs root to give the file its owner");
    QFETCH(bool, present);
    QFETCH(uint, owner);
    QFETCH(int, mode);
    QFETCH(int, folderMode);
    QFETCH(QString, origin);
    QFETCH(QString, problem);
    QTemporaryDir scratch;
    // The folder under test is made inside the scratch directory, so that its mode can be loosened
    // for a row without touching the scratch directory's own.
    const std::string folder = scratch.filePath("tarn").toStdString();
    QCOMPARE(::mkdir(folder.c_str(), 0755), 0);
    // The mode given to mkdir is reduced by the umask, so 0777 could come out as 0755 and the row
    // for an open folder would test nothing. chmod sets the exact bits.
    QCOMPARE(::chmod(folder.c_str(), mode_t(folderMode)), 0);
    const std::string path = folder + "/helper.conf";
    if (present) {
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("service-origin = http://10.99.0.1:8080\n");
        file.close();
        QCOMPARE(::chown(path.c_str(), uid_t(owner), 0), 0);
        // Set after the file is written and closed, and again by chmod, so that neither the umask
        // nor the mode QFile creates with decides what the reader sees. For example, 0664 keeps
        // its group write bit.
        QCOMPARE(::chmod(path.c_str(), mode_t(mode)), 0);
    }
    // The last argument is the origin to fall back on when the file is absent. It differs from the
    // one written above, so the result tells which of the two was used.
    const auto read = tarn::helper::readHelperConfig(folder, "helper.conf", "https://api.example.com");
    if (problem.isEmpty()) {
        QVERIFY(std::holds_alternative<ServiceOrigin>(read));
        // The expected text goes through the same parser, so the comparison is between parsed
        // origins and not spellings. The optional is dereferenced unchecked: a row without a
        // problem must name an origin that parses.
        QCOMPARE(std::get<ServiceOrigin>(read), *tarn::helper::parseServiceOrigin(origin.toStdString()));
    } else {
        QVERIFY(std::holds_alternative<std::string>(read));
        // The problem has to appear within the message, not equal it, so the reader may add other
        // text around it.
        QVERIFY2(QString::fromStdString(std::get<std::string>(read)).contains(problem),
                 std::get<std::string>(read).c_str());
    }
}

// The file the package installs says what the helper would assume without it.
void TestLockdownGrammar::installedConfigNamesTheBuiltInOrigin()
{
    QFile file(QStringLiteral(TARN_HELPER_CONFIG_FILE));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const auto parsed = tarn::helper::parseHelperConfig(file.readAll().toStdString());
    QVERIFY(std::holds_alternative<ServiceOrigin>(parsed));
    // Both sides are parsed before they are compared, so the installed file may differ in spacing
    // or comments but not in scheme default, host or port. Changing the built-in origin means
    // changing that file as well.
    QCOMPARE(std::get<ServiceOrigin>(parsed), *tarn::helper::parseServiceOrigin(tarn::build::apiOrigin));
}

// Lines the parser cannot use are skipped here, unlike in the service configuration, where one bad
// line refuses the whole file. The order of the servers is kept.
void TestLockdownGrammar::nameservers_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two servers, options and comments")
        << QByteArray("# from the lease\nnameserver 10.99.0.1\nnameserver fd99::1\noptions timeout:1\n")
        << QStringList { "10.99.0.1", "fd99::1" };
    QTest::newRow("a tab, a trailing comment, a repeat")
        << QByteArray("nameserver\t192.0.2.53 # LAN\nnameserver 192.0.2.53\n") << QStringList { "192.0.2.53" };
    // Three lines and no result: an address with an interface scope, a host name in place of an
    // address, and a keyword that merely begins with nameserver.
    QTest::newRow("scoped, a name, garbage: skipped")
        << QByteArray("nameserver fe80::1%eth0\nnameserver dns.example\nnameservers 10.0.0.1\n") << QStringList();
    // The parser reports a loopback server like the others. Leaving loopback out is the work of
    // upstreamServers, tested below.
    QTest::newRow("the stub") << QByteArray("nameserver 127.0.0.53\n") << QStringList { "127.0.0.53" };
}

void TestLockdownGrammar::nameservers()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, expected);
    QStringList found;
    // The addresses are turned back into text for the comparison, so a failure prints readable
    // addresses in the order they were found.
    for (const tarn::helper::IpAddress &address : tarn::helper::parseNameservers(view(text)))
        found.append(QString::fromStdString(tarn::helper::addressText(address)));
    QCOMPARE(found, expected);
}

// Behind systemd-resolved's stub, root's lookup leaves for what it forwards to.
void TestLockdownGrammar::upstreamServersBehindTheStub()
{
    QTemporaryDir scratch;
    // The file closes when the lambda returns, which flushes it before the servers are read. A
    // failed QVERIFY in here leaves only the lambda, not the test slot.
    const auto write = [&](const char *name, const QByteArray &text) {
        QFile file(scratch.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write("stub.conf", "nameserver 127.0.0.53\noptions edns0 trust-ad\n");
    write("resolved.conf", "nameserver 10.99.0.1\nnameserver 2001:db8::53\n");
    write("plain.conf", "nameserver 192.0.2.53\nnameserver ::1\n");
    // Takes the name of the first file to read. The second is resolved.conf in each call, so the
    // results below differ only by what the first one holds.
    const auto servers = [&](const char *first) {
        QStringList found;
        for (const tarn::helper::IpAddress &address :
             tarn::helper::upstreamServers(scratch.filePath(QString::fromLatin1(first)).toStdString(),
                                           scratch.filePath(QStringLiteral("resolved.conf")).toStdString()))
            found.append(QString::fromStdString(tarn::helper::addressText(address)));
        return found;
    };
    QCOMPARE(servers("stub.conf"), (QStringList { "10.99.0.1", "2001:db8::53" }));
    // A loopback server is asked over loopback, which needs no way out.
    QCOMPARE(servers("plain.conf"), QStringList { "192.0.2.53" });
    // resolved.conf exists and lists two servers, yet none come back: a missing first file does
    // not lead to the second.
    QCOMPARE(servers("absent.conf"), QStringList());
}

// A marker of the second format is a header, one or more service lines, then one user line, with
// nothing else between them. The rows that break this order, repeat a line or leave one out expect
// an empty optional.
void TestLockdownGrammar::marker_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<OptionalMarker>("expected");
    const OptionalMarker refused;
    QTest::newRow("addresses and user") << QByteArray(
        "tarn lockdown 2\nservice 192.0.2.10:443\nservice [2001:db8::10]:443\nuser 1000\n")
                                        << OptionalMarker(LockdownMarker { { api4, api6 }, 1000 });
    // User 0 is a real value, root, and must stay distinct from a marker that names no user.
    QTest::newRow("user 0") << QByteArray("tarn lockdown 2\nservice 192.0.2.10:443\nuser 0\n")
                            << OptionalMarker(LockdownMarker { { api4 }, 0 });
    QTest::newRow("no user") << QByteArray("tarn lockdown 2\nservice 192.0.2.10:443\n") << refused;
    // The first format's addresses came from the caller: still locked down, with no way to them.
    QTest::newRow("first format, with user")
        << QByteArray("tarn lockdown 1\nservice 192.0.2.10:22\nservice [2001:db8::10]:9999\nuser 2000\n")
        << OptionalMarker(LockdownMarker { {}, 2000 });
    // In the first format the user line may be missing, which gives a marker whose user is empty.
    // The same omission in the second format is refused, as in the row without a user above.
    QTest::newRow("first format, no user")
        << QByteArray("tarn lockdown 1\nservice 192.0.2.10:443\n") << OptionalMarker(LockdownMarker { {}, {} });
    // The addresses of the first format are dropped, but their lines must still be well formed. A
    // damaged marker is therefore told apart from an old one.
    QTest::newRow("first format, damaged") << QByteArray("tarn lockdown 1\nservice evil\n") << refused;
    QTest::newRow("empty file") << QByteArray("") << refused;
    QTest::newRow("header only") << QByteArray("tarn lockdown 2\n") << refused;
    QTest::newRow("another version") << QByteArray("tarn lockdown 3\nservice 192.0.2.10:443\nuser 0\n") << refused;
    // What is left of the port, 4, would be a valid number. The missing line break and the missing
    // user line are what show that the file was cut.
    QTest::newRow("cut short") << QByteArray("tarn lockdown 2\nservice 192.0.2.10:4") << refused;
    QTest::newRow("user before the service")
        << QByteArray("tarn lockdown 2\nuser 1000\nservice 192.0.2.10:443\n") << refused;
    QTest::newRow("two users") << QByteArray("tarn lockdown 2\nservice 192.0.2.10:443\nuser 1\nuser 2\n") << refused;
    QTest::newRow("the same address twice")
        << QByteArray("tarn lockdown 2\nservice 192.0.2.10:443\nservice 192.0.2.10:443\nuser 0\n") << refused;
    QTest::newRow("user with leading zero")
        << QByteArray("tarn lockdown 2\nservice 192.0.2.10:443\nuser 01000\n") << refused;
    // 4294967296 is 2 to the power of 32, one past the largest 32-bit value. Wrapped around it
    // would become 0 and name root, so overflow has to be refused.
    QTest::newRow("user beyond 32 bits") << QByteArray("tarn lockdown 2\nservice 192.0.2.10:443\nuser 4294967296\n")
                                         << refused;
    QTest::newRow("a name") << QByteArray("tarn lockdown 2\nservice api.example.com:443\nuser 0\n") << refused;
    QTest::newRow("unknown line") << QByteArray("tarn lockdown 2\nservice 192.0.2.10:443\naccept all\nuser 0\n")
                                  << refused;
    // The literal is split after the escape because E and F are hexadecimal digits. Written as one
    // string, they would be taken into the escape.
    QTest::newRow("binary garbage") << QByteArray("\x7f"
                                                  "ELF\x02\x01\x01")
                                    << refused;
}

void TestLockdownGrammar::marker()
{
    QFETCH(QByteArray, text);
    QFETCH(OptionalMarker, expected);
    QCOMPARE(killswitch::parseLockdownMarker(view(text)), expected);
}

void TestLockdownGrammar::markerRoundTrips()
{
    // The values are picked to strain the format: both address families, a port other than 443,
    // and a user id above 2147483647, the largest signed 32-bit number, which still fits an
    // unsigned one.
    const LockdownMarker marker { { api4, api6, { false, "10.99.0.1", 8080 } }, 4000000000U };
    const std::string text = killswitch::renderLockdownMarker(marker);
    QCOMPARE(killswitch::parseLockdownMarker(text), OptionalMarker(marker));
}

// The lines of a report have a fixed order: tunnel, block, lockdown, service, foreign. A line out
// of place or given twice refuses the whole report.
void TestLockdownGrammar::reportLockdownLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<OptionalReport>("expected");
    tarn::helper::StatusReport lockedDown;
    lockedDown.block = tarn::helper::StatusReport::Block::held;
    lockedDown.lockdown = true;
    // Each report is a copy of the one before with one thing added, so withService also carries
    // the lockdown and the interface wg0. A change to lockedDown reaches all three.
    tarn::helper::StatusReport lockedDownWithForeign = lockedDown;
    lockedDownWithForeign.foreignInterfaces = { "wg0" };
    tarn::helper::StatusReport withService = lockedDownWithForeign;
    withService.serviceAddresses = { "10.99.0.1", "fd99::1" };
    QTest::newRow("locked down") << QByteArray("tunnel down\nblock held\nlockdown on\n") << OptionalReport(lockedDown);
    QTest::newRow("locked down, another tunnel")
        << QByteArray("tunnel down\nblock held\nlockdown on\nforeign wg0\n") << OptionalReport(lockedDownWithForeign);
    QTest::newRow("no lockdown line") << QByteArray("tunnel down\nblock off\n")
                                      << OptionalReport(tarn::helper::StatusReport {});
    // Lockdown has a line only when it is on, and its absence means off. That leaves a report one
    // way to say each state.
    QTest::newRow("lockdown off is not a line")
        << QByteArray("tunnel down\nblock off\nlockdown off\n") << OptionalReport();
    QTest::newRow("lockdown after a foreign line")
        << QByteArray("tunnel down\nblock held\nforeign wg0\nlockdown on\n") << OptionalReport();
    QTest::newRow("lockdown twice") << QByteArray("tunnel down\nblock held\nlockdown on\nlockdown on\n")
                                    << OptionalReport();
    QTest::newRow("lockdown before the block")
        << QByteArray("tunnel down\nlockdown on\nblock held\n") << OptionalReport();
    QTest::newRow("service addresses") << QByteArray(
        "tunnel down\nblock held\nlockdown on\nservice 10.99.0.1\nservice fd99::1\nforeign wg0\n")
                                       << OptionalReport(withService);
    // Started from a fresh report, so the block is off and there is no lockdown. The 7 is the
    // number after "tunnel up" in the text.
    tarn::helper::StatusReport guarded;
    guarded.tunnelIndex = 7;
    guarded.dnsGuard = true;
    QTest::newRow("the DNS guard") << QByteArray("tunnel up 7\nblock off\ndns held\n") << OptionalReport(guarded);
    QTest::newRow("the DNS guard after lockdown")
        << QByteArray("tunnel up 7\nblock held\nlockdown on\ndns held\n") << OptionalReport();
    // The rows with literal text pin down the wording of the report, and the rendered rows check
    // that the renderer agrees with the parser. Rendered rows alone would still pass if both
    // changed together.
    QTest::newRow("rendered, the DNS guard")
        << QByteArray::fromStdString(tarn::helper::renderStatusReport(guarded)) << OptionalReport(guarded);
    QTest::newRow("service in brackets") << QByteArray("tunnel down\nblock held\nservice [fd99::1]\n")
                                         << OptionalReport();
    // fd99:0::1 is the same address as fd99::1 in a longer spelling. Holding to one spelling also
    // lets a repeated address be found by its text.
    QTest::newRow("service not canonical")
        << QByteArray("tunnel down\nblock held\nservice fd99:0::1\n") << OptionalReport();
    QTest::newRow("service with a port") << QByteArray("tunnel down\nblock held\nservice 10.99.0.1:443\n")
                                         << OptionalReport();
    QTest::newRow("service a name") << QByteArray("tunnel down\nblock held\nservice api.example.com\n")
                                    << OptionalReport();
    QTest::newRow("service twice") << QByteArray("tunnel down\nblock held\nservice 10.99.0.1\nservice 10.99.0.1\n")
                                   << OptionalReport();
    QTest::newRow("service before lockdown")
        << QByteArray("tunnel down\nblock held\nservice 10.99.0.1\nlockdown on\n") << OptionalReport();
    QTest::newRow("service after foreign")
        << QByteArray("tunnel down\nblock held\nforeign wg0\nservice 10.99.0.1\n") << OptionalReport();
    QByteArray nine = "tunnel down\nblock held\n";
    for (int i = 1; i <= 9; ++i)
        nine += "service 192.0.2." + QByteArray::number(i) + "\n";
    QTest::newRow("nine service addresses") << nine << OptionalReport();
    // What the helper renders parses back to the same report.
    QTest::newRow("rendered, with service")
        << QByteArray::fromStdString(tarn::helper::renderStatusReport(withService)) << OptionalReport(withService);
    QTest::newRow("rendered, locked down")
        << QByteArray::fromStdString(tarn::helper::renderStatusReport(lockedDown)) << OptionalReport(lockedDown);
    QTest::newRow("rendered, locked down, another tunnel")
        << QByteArray::fromStdString(tarn::helper::renderStatusReport(lockedDownWithForeign))
        << OptionalReport(lockedDownWithForeign);
}

void TestLockdownGrammar::reportLockdownLine()
{
    QFETCH(QByteArray, text);
    QFETCH(OptionalReport, expected);
    QCOMPARE(tarn::helper::parseStatusReport(view(text)), expected);
}

void TestLockdownGrammar::lockdownTablePassesNftCheck()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    killswitch::Exceptions exceptions;
    // Users 0 and 997 are the resolver's exceptions and exist before the lockdown is added. The
    // service rules checked below must name 0 and 1000 instead, so the two groups must not mix.
    exceptions.resolverUsers = { 0, 997 };
    killswitch::addLockdownExceptions(exceptions, LockdownMarker { { api4, api6 }, 1000 });
    const std::string table
        = killswitch::renderRuleset(killswitch::Fwmark { killswitch::usualFwmark }, "tarn0", exceptions);
    // With -c nft checks the ruleset without loading it, and "-f -" makes it read from standard
    // input, which is where the rendered table goes.
    const tarn::helper::ToolResult checked
        = tarn::helper::runTool(tarn::helper::findTool("nft"), { "-c", "-f", "-" }, table);
    QVERIFY2(checked.succeeded(), checked.err.c_str());
    const QString text = QString::fromStdString(table);
    // The service for root and the user who locked down, on its port; no DNS for anyone.
    QVERIFY2(text.contains("meta skuid { 0, 1000 } ip daddr 192.0.2.10 tcp dport 443 accept"), qPrintable(text));
    QVERIFY2(text.contains("meta skuid { 0, 1000 } ip6 daddr 2001:db8::10 tcp dport 443 accept"), qPrintable(text));
    // The counts are exact, so an additional rule that opens DNS would fail here even though nft
    // accepts it as valid syntax.
    QCOMPARE(text.count("th dport 53 accept"), 2);
    // The text searched for has no family digit at the end, so it also matches a rule that names
    // @resolver6.
    QCOMPARE(text.count("daddr @resolver"), 2);
    QVERIFY(!text.contains("1000 meta l4proto"));
    // Rules in a chain are tried from the top and a reject ends the matter, so the resolver's
    // exception has to stand before the general reject of ports 53 and 853.
    QVERIFY(text.indexOf("@resolver6") < text.indexOf("th dport { 53, 853 } reject"));

    // The first format's marker lets nothing through.
    killswitch::Exceptions old;
    // Goes through the parser instead of building a marker by hand, so that dropping the old
    // format's addresses is tested together with the rendering.
    killswitch::addLockdownExceptions(
        old, *killswitch::parseLockdownMarker("tarn lockdown 1\nservice 192.0.2.10:22\nuser 2000\n"));
    const QString oldTable = QString::fromStdString(
        killswitch::renderRuleset(killswitch::Fwmark { killswitch::usualFwmark }, "tarn0", old));
    // The user id is looked for as well as the address: with no service to reach, a rule for user
    // 2000 would have no purpose.
    QVERIFY2(!oldTable.contains("192.0.2.10") && !oldTable.contains("2000"), qPrintable(oldTable));
}

int main(int argc, char *argv[])
{
    // The namespace is entered only if nft is there to use it. This happens before
    // QCoreApplication because a network namespace belongs to the calling thread, and threads and
    // child processes started later, nft among them, inherit it.
    g_skipReason = tarn::helper::findTool("nft").empty() ? QStringLiteral("nft is not installed (package nftables)")
                                                         : rootsandbox::enterNetworkNamespace();
    QCoreApplication app(argc, argv);
    TestLockdownGrammar test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lockdown_grammar.moc"
