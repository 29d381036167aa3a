// Lockdown's outside input, refused whole unless it fits: the app's list of
// the service's addresses, the marker read back at boot, and the status
// report's lockdown line. The rendered table with a lockdown's exceptions is
// checked by the real nft in a network namespace of this process's own.

#include "HelperProtocol.h"
#include "LockdownMarker.h"
#include "ProcessRun.h"
#include "Ruleset.h"

#include <QCoreApplication>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <unistd.h>

using killswitch::LockdownMarker;
using killswitch::ServiceAddress;
using OptionalAddresses = std::optional<std::vector<ServiceAddress>>;
using OptionalMarker = std::optional<LockdownMarker>;
using OptionalReport = std::optional<tarn::helper::StatusReport>;
// QFETCH and the << of a test row carry these optionals through QVariant, which needs each type
// declared as a metatype. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(OptionalAddresses)
Q_DECLARE_METATYPE(OptionalMarker)
Q_DECLARE_METATYPE(OptionalReport)

namespace {

// Empty once the process sits in its own network namespace, otherwise the reason it does not. Only
// the nft check reads it, so the parser tests still run without root.
QString g_skipReason;

// Returns an empty string on success. The checks for root and for nft come first, so a run that
// would be skipped anyway keeps its original namespace.
QString enterPrivateNetwork()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a private network namespace");
    if (tarn::helper::findTool("nft").empty())
        return QStringLiteral("nft is not installed (package nftables)");
    // unshare() moves only the calling thread. Threads and child processes started later inherit
    // the new namespace, so this has to run before there are others.
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare(CLONE_NEWNET) failed: ") + QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

// The view borrows the array's bytes, so the array has to outlive the parse. The length comes from
// the array and not from a terminating zero.
std::string_view view(const QByteArray &bytes)
{
    return { bytes.constData(), std::size_t(bytes.size()) };
}

// The leading flag is false for IPv4 and true for IPv6. Both addresses come from the ranges
// reserved for documentation.
const ServiceAddress api4 { false, "192.0.2.10", 443 };
const ServiceAddress api6 { true, "2001:db8::10", 443 };

} // namespace

class TestLockdownGrammar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void serviceAddresses_data();
    void serviceAddresses();
    void marker_data();
    void marker();
    void markerRoundTrips();
    void reportLockdownLine_data();
    void reportLockdownLine();
    void lockdownTablePassesNftCheck();
};

void TestLockdownGrammar::serviceAddresses_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<OptionalAddresses>("expected");
    // An optional without a value means that the whole input was refused, which differs from an
    // accepted list with no entries.
    const OptionalAddresses refused;
    QTest::newRow("one IPv4") << QByteArray("192.0.2.10:443\n") << OptionalAddresses({ api4 });
    QTest::newRow("IPv4 and IPv6") << QByteArray("192.0.2.10:443\n[2001:db8::10]:443\n")
                                   << OptionalAddresses({ api4, api6 });
    // The expected value is api6, so the spelled-out zero groups have to come back shortened to
    // 2001:db8::10.
    QTest::newRow("IPv6 in its canonical form")
        << QByteArray("[2001:0db8:0:0:0:0:0:10]:443\n") << OptionalAddresses({ api6 });
    QTest::newRow("another port") << QByteArray("10.99.0.1:8080\n")
                                  << OptionalAddresses({ ServiceAddress { false, "10.99.0.1", 8080 } });
    // No input at all is a refusal too, not a list of zero addresses.
    QTest::newRow("empty") << QByteArray("") << refused;
    QTest::newRow("a name, not an address") << QByteArray("api.example.com:443\n") << refused;
    QTest::newRow("no port") << QByteArray("192.0.2.10\n") << refused;
    // Ports run from 1 to 65535. This row and the next, 65536, sit just outside either end.
    QTest::newRow("port zero") << QByteArray("192.0.2.10:0\n") << refused;
    QTest::newRow("port too large") << QByteArray("192.0.2.10:65536\n") << refused;
    // Without brackets the port cannot be told apart: 2001:db8::10:443 is by itself a complete
    // IPv6 address whose last group is 443.
    QTest::newRow("IPv6 without brackets") << QByteArray("2001:db8::10:443\n") << refused;
    // The line break ends an entry, so a list that was cut off inside a port is not taken for a
    // complete one.
    QTest::newRow("no final line break") << QByteArray("192.0.2.10:443") << refused;
    QTest::newRow("empty line") << QByteArray("192.0.2.10:443\n\n") << refused;
    QTest::newRow("the same address twice") << QByteArray("192.0.2.10:443\n192.0.2.10:443\n") << refused;
    // Reading digits up to the first other character would find a good port here. The rest of the
    // line has to lead to a refusal instead.
    QTest::newRow("a rule smuggled after the port") << QByteArray("192.0.2.10:443 accept\n") << refused;
    QTest::newRow("nft syntax") << QByteArray("192.0.2.0/24:443\n") << refused;
    QTest::newRow("carriage return") << QByteArray("192.0.2.10:443\r\n") << refused;
    QByteArray nine;
    for (int i = 1; i <= 9; ++i)
        nine += "192.0.2." + QByteArray::number(i) + ":443\n";
    QTest::newRow("nine addresses") << nine << refused;
    // lastIndexOf finds where the ninth line begins, so left() keeps eight complete lines with
    // their line breaks. Eight entries pass and nine do not.
    QTest::newRow("eight addresses") << nine.left(nine.lastIndexOf("192.0.2.9"))
                                     << OptionalAddresses(std::vector<ServiceAddress>({ { false, "192.0.2.1", 443 },
                                                                                        { false, "192.0.2.2", 443 },
                                                                                        { false, "192.0.2.3", 443 },
                                                                                        { false, "192.0.2.4", 443 },
                                                                                        { false, "192.0.2.5", 443 },
                                                                                        { false, "192.0.2.6", 443 },
                                                                                        { false, "192.0.2.7", 443 },
                                                                                        { false, "192.0.2.8", 443 } }));
    QTest::newRow("larger than the limit") << QByteArray(700, '1') << refused;
}

void TestLockdownGrammar::serviceAddresses()
{
    QFETCH(QByteArray, input);
    QFETCH(OptionalAddresses, expected);
    QCOMPARE(killswitch::parseServiceAddresses(view(input)), expected);
}

void TestLockdownGrammar::marker_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<OptionalMarker>("expected");
    const OptionalMarker refused;
    // An accepted marker is the header line, then at least one service line, then at most one user
    // line.
    QTest::newRow("addresses and user") << QByteArray(
        "tarn lockdown 1\nservice 192.0.2.10:443\nservice [2001:db8::10]:443\nuser 1000\n")
                                        << OptionalMarker(LockdownMarker { { api4, api6 }, 1000 });
    // The empty braces leave the user without a value. That is a different marker from the next
    // row's, where user 0 is written out.
    QTest::newRow("no user (root turned it on)")
        << QByteArray("tarn lockdown 1\nservice 192.0.2.10:443\n") << OptionalMarker(LockdownMarker { { api4 }, {} });
    QTest::newRow("user 0") << QByteArray("tarn lockdown 1\nservice 192.0.2.10:443\nuser 0\n")
                            << OptionalMarker(LockdownMarker { { api4 }, 0 });
    QTest::newRow("empty file") << QByteArray("") << refused;
    QTest::newRow("header only") << QByteArray("tarn lockdown 1\n") << refused;
    QTest::newRow("another version") << QByteArray("tarn lockdown 2\nservice 192.0.2.10:443\n") << refused;
    // Port 4 would be valid on its own, so only the missing line break shows that the rest of 443
    // was lost.
    QTest::newRow("cut short") << QByteArray("tarn lockdown 1\nservice 192.0.2.10:4") << refused;
    QTest::newRow("user before the service")
        << QByteArray("tarn lockdown 1\nuser 1000\nservice 192.0.2.10:443\n") << refused;
    QTest::newRow("two users") << QByteArray("tarn lockdown 1\nservice 192.0.2.10:443\nuser 1\nuser 2\n") << refused;
    // Refusing leading zeros leaves a user id one decimal spelling.
    QTest::newRow("user with leading zero")
        << QByteArray("tarn lockdown 1\nservice 192.0.2.10:443\nuser 01000\n") << refused;
    // 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit id can hold. Wrapped
    // around, it would turn into user 0.
    QTest::newRow("user beyond 32 bits") << QByteArray("tarn lockdown 1\nservice 192.0.2.10:443\nuser 4294967296\n")
                                         << refused;
    QTest::newRow("a name") << QByteArray("tarn lockdown 1\nservice api.example.com:443\n") << refused;
    QTest::newRow("unknown line") << QByteArray("tarn lockdown 1\nservice 192.0.2.10:443\naccept all\n") << refused;
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would go on as \x7fE.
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

// Covers both address families, a second port and a user id of 4000000000, which is above the
// signed 32-bit maximum of 2147483647 and so would not survive a signed conversion.
void TestLockdownGrammar::markerRoundTrips()
{
    const LockdownMarker marker { { api4, api6, { false, "10.99.0.1", 8080 } }, 4000000000U };
    const std::string text = killswitch::renderLockdownMarker(marker);
    QCOMPARE(killswitch::parseLockdownMarker(text), OptionalMarker(marker));
}

void TestLockdownGrammar::reportLockdownLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<OptionalReport>("expected");
    // A default report stands for tunnel down, block off and no lockdown, as the row without a
    // lockdown line shows. Only the differing fields are set here.
    tarn::helper::StatusReport lockedDown;
    lockedDown.block = tarn::helper::StatusReport::Block::held;
    lockedDown.lockdown = true;
    tarn::helper::StatusReport lockedDownWithForeign = lockedDown;
    lockedDownWithForeign.foreignInterfaces = { "wg0" };
    // The order of lines is fixed: tunnel, block, lockdown, then foreign. The refused rows below
    // break that order, repeat the lockdown line or give it another value.
    QTest::newRow("locked down") << QByteArray("tunnel down\nblock held\nlockdown on\n") << OptionalReport(lockedDown);
    QTest::newRow("locked down, another tunnel")
        << QByteArray("tunnel down\nblock held\nlockdown on\nforeign wg0\n") << OptionalReport(lockedDownWithForeign);
    QTest::newRow("no lockdown line") << QByteArray("tunnel down\nblock off\n")
                                      << OptionalReport(tarn::helper::StatusReport {});
    // Leaving the line out is the one way to say that there is no lockdown.
    QTest::newRow("lockdown off is not a line")
        << QByteArray("tunnel down\nblock off\nlockdown off\n") << OptionalReport();
    QTest::newRow("lockdown after a foreign line")
        << QByteArray("tunnel down\nblock held\nforeign wg0\nlockdown on\n") << OptionalReport();
    QTest::newRow("lockdown twice") << QByteArray("tunnel down\nblock held\nlockdown on\nlockdown on\n")
                                    << OptionalReport();
    QTest::newRow("lockdown before the block")
        << QByteArray("tunnel down\nlockdown on\nblock held\n") << OptionalReport();
    // What the helper renders parses back to the same report.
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

// Builds the exceptions from a marker, renders the complete table and hands it to nft on standard
// input. The text checks that follow make sure the accepted table really holds the exceptions.
void TestLockdownGrammar::lockdownTablePassesNftCheck()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    killswitch::Exceptions exceptions;
    // The ids 0 and 997 are joined with the marker's user 1000, so the rendered rule names the set
    // { 0, 997, 1000 }.
    killswitch::addLockdownExceptions(exceptions, LockdownMarker { { api4, api6 }, 1000 }, { 0, 997 });
    const std::string table
        = killswitch::renderRuleset(killswitch::Fwmark { killswitch::usualFwmark }, "tarn0", exceptions);
    // With -c nft checks the rules without loading them, and "-f -" reads them from standard
    // input.
    const tarn::helper::ToolResult checked
        = tarn::helper::runTool(tarn::helper::findTool("nft"), { "-c", "-f", "-" }, table);
    QVERIFY2(checked.succeeded(), checked.err.c_str());
    const QString text = QString::fromStdString(table);
    QVERIFY2(text.contains("ip daddr 192.0.2.10 tcp dport 443 accept"), qPrintable(text));
    QVERIFY2(text.contains("ip6 daddr 2001:db8::10 tcp dport 443 accept"), qPrintable(text));
    // DNS uses both UDP and TCP, so one rule has to admit port 53 over either for these users.
    QVERIFY2(text.contains("meta skuid { 0, 997, 1000 } meta l4proto { tcp, udp } th dport 53 accept"),
             qPrintable(text));
    // The lookups' exception comes before the rule that rejects all other DNS.
    QVERIFY(text.indexOf("skuid { 0, 997, 1000 }") < text.indexOf("th dport 53 reject"));
}

// The namespace is entered before any Qt object exists, while the process still has a single
// thread. A failure is kept for the one test that needs the namespace and does not end the run.
int main(int argc, char *argv[])
{
    g_skipReason = enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    TestLockdownGrammar test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lockdown_grammar.moc"
