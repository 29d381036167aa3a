// The local network's way through the block: which addresses count as the
// LAN's, which of the tunnel's stay in it, the record that keeps them, and
// the rules as text (no root) and as nft loads them in a network namespace
// of this process's own (root), so the machine's ruleset is never touched.

#include "KillSwitch.h"
#include "LanChoice.h"
#include "LanSharing.h"
#include "ProcessRun.h"
#include "Ruleset.h"
#include "TunnelKeptRecord.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

using killswitch::LanSharing;
using OptionalLan = std::optional<LanSharing>;
// Makes the optional known to Qt's meta-type system, which the data tables need: a column of this
// type is stored as a generic value and fetched back by QFETCH.
Q_DECLARE_METATYPE(OptionalLan)

namespace {

// Empty means the process has its own network namespace and nft may load rules. Otherwise it holds
// the text shown for the skipped test. main sets it once, before any test runs.
QString g_skipReason;

// Returns an empty string on success, else the reason it could not be done. The two checks come
// first, so the process only leaves its original namespace once root and nft are both there.
QString enterPrivateNetwork()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a private network namespace");
    if (tarn::helper::findTool("nft").empty())
        return QStringLiteral("nft is not installed (package nftables)");
    // The new namespace starts without any nftables tables. Programs started afterwards inherit
    // it, which is how the nft runs below stay away from the machine's own ruleset.
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare(CLONE_NEWNET) failed: ") + QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

tarn::helper::IpAddress address(const char *text)
{
    tarn::helper::IpAddress parsed;
    parsed.family = std::strchr(text, ':') ? AF_INET6 : AF_INET;
    ::inet_pton(parsed.family, text, parsed.bytes.data());
    return parsed;
}

// The input matters to calls that pass "-f -", where nft reads the ruleset from its standard
// input. The listing and flushing calls leave it empty.
tarn::helper::ToolResult nft(const std::vector<std::string> &arguments, const std::string &input = std::string())
{
    return tarn::helper::runTool(tarn::helper::findTool("nft"), arguments, input);
}

// Sharing is switched on here, with the given addresses kept in the tunnel. A test that wants it
// off clears allowed afterwards.
LanSharing sharing(std::vector<std::string> kept4 = {}, std::vector<std::string> kept6 = {})
{
    return LanSharing { true, std::move(kept4), std::move(kept6) };
}

// Leaves all the other exceptions at their defaults, so two rendered rulesets differ by the LAN
// part alone.
killswitch::Exceptions withLan(const LanSharing &lan)
{
    killswitch::Exceptions exceptions;
    exceptions.lan = lan;
    return exceptions;
}

const killswitch::Fwmark usualMark { killswitch::usualFwmark };

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once per
// row. No test relies on what an earlier one left behind. Only the last one loads rules and looks
// at g_skipReason; the others compare values and text, and so run without root.
class TestLanSharingRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void privateUnicast_data();
    void privateUnicast();
    void onlyTheTunnelsPrivateAddressesStayInIt();
    void keptRecord_data();
    void keptRecord();
    void whoDecides_data();
    void whoDecides();
    void offIsTheBlockAsBefore();
    void onLetsTheLanThroughAfterDns();
    void heldWithTheLanAndWithout();
};

// The rows sit on both sides of the range edges, where a wrong mask would show.
void TestLanSharingRules::privateUnicast_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("lan");
    QTest::newRow("10/8") << "10.0.0.1" << true;
    QTest::newRow("10/8, last") << "10.255.255.255" << true;
    // A /12 fixes the upper four bits of the second byte, so the range runs from 172.16 to 172.31:
    // 15 and 32 are just outside it.
    QTest::newRow("below 172.16/12") << "172.15.255.255" << false;
    QTest::newRow("172.16/12, first") << "172.16.0.0" << true;
    QTest::newRow("172.16/12, last") << "172.31.255.255" << true;
    QTest::newRow("above 172.16/12") << "172.32.0.0" << false;
    QTest::newRow("192.168/16") << "192.168.1.20" << true;
    QTest::newRow("next to 192.168/16") << "192.169.0.1" << false;
    QTest::newRow("link-local") << "169.254.7.7" << true;
    QTest::newRow("shared address space is not the LAN") << "100.64.0.1" << false;
    QTest::newRow("public") << "198.51.100.7" << false;
    QTest::newRow("IPv4 multicast is no unicast") << "224.0.0.251" << false;
    QTest::newRow("fc00::/7, low") << "fc00::1" << true;
    QTest::newRow("fc00::/7, high") << "fdff:ffff::1" << true;
    QTest::newRow("below fc00::/7") << "fbff::1" << false;
    QTest::newRow("fe80::/10") << "fe80::1" << true;
    // A /10 leaves the low six bits of the first group free, so the range runs from fe80 to febf.
    // The next value, fec0, is already outside.
    QTest::newRow("fe80::/10, last") << "febf:ffff::1" << true;
    QTest::newRow("site-local, deprecated") << "fec0::1" << false;
    QTest::newRow("IPv6 multicast is no unicast") << "ff02::fb" << false;
    QTest::newRow("global IPv6") << "2001:db8::7" << false;
}

void TestLanSharingRules::privateUnicast()
{
    QFETCH(QString, text);
    QFETCH(bool, lan);
    QCOMPARE(killswitch::isPrivateUnicast(address(text.toLatin1().constData())), lan);
}

// The tunnel's address and its DNS servers stay in the tunnel when they are
// private; public ones are never the LAN's anyway.
void TestLanSharingRules::onlyTheTunnelsPrivateAddressesStayInIt()
{
    const std::vector<tarn::helper::Cidr> addresses { { address("10.66.1.2"), 32 }, { address("fd66::2"), 128 } };
    const std::vector<tarn::helper::IpAddress> dns { address("10.64.0.1"), address("1.1.1.1"), address("fd64::1"),
                                                     address("10.66.1.2") };
    const LanSharing kept = killswitch::keptInTunnel(addresses, dns);
    // Collecting the addresses does not grant anything: allowed stays false.
    QVERIFY(!kept.allowed);
    // The order counts in this comparison: the tunnel's address first, then the DNS servers as
    // they were given.
    QCOMPARE(kept.keptInTunnel4, (std::vector<std::string> { "10.66.1.2", "10.64.0.1" }));
    QCOMPARE(kept.keptInTunnel6, (std::vector<std::string> { "fd66::2", "fd64::1" }));
    const LanSharing none = killswitch::keptInTunnel({ { address("198.51.100.2"), 32 } }, { address("9.9.9.9") });
    QVERIFY(none.keptInTunnel4.empty() && none.keptInTunnel6.empty());
}

void TestLanSharingRules::keptRecord_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<OptionalLan>("expected");
    // An empty optional stands for a record refused as a whole. That differs from the empty record
    // in the first row, which is valid and keeps nothing.
    const OptionalLan refused;
    QTest::newRow("nothing kept") << QByteArray("") << OptionalLan(LanSharing {});
    // The families may be mixed in the text. Each address goes to its family's list, in the order
    // read, and allowed stays false because the lines carry addresses only.
    QTest::newRow("both families") << QByteArray("kept 10.64.0.1\nkept fd64::1\nkept 10.66.1.2\n")
                                   << OptionalLan(LanSharing { false, { "10.64.0.1", "10.66.1.2" }, { "fd64::1" } });
    // This is the same address as fd64::1, yet only the shortest spelling is accepted, so one
    // address has one text.
    QTest::newRow("not canonical") << QByteArray("kept fd64:0::1\n") << refused;
    QTest::newRow("a prefix") << QByteArray("kept 10.0.0.0/8\n") << refused;
    QTest::newRow("a name") << QByteArray("kept nas.lan\n") << refused;
    QTest::newRow("twice") << QByteArray("kept 10.64.0.1\nkept 10.64.0.1\n") << refused;
    QTest::newRow("cut short") << QByteArray("kept 10.64.0.1") << refused;
    QTest::newRow("another word") << QByteArray("allow 10.64.0.1\n") << refused;
    QTest::newRow("a blank line") << QByteArray("\n") << refused;
    // Every line is well formed and no address repeats, so it is their number that gets the record
    // refused.
    QByteArray nine;
    for (int i = 1; i <= 9; ++i)
        nine += "kept 10.64.0." + QByteArray::number(i) + "\n";
    QTest::newRow("nine") << nine << refused;
}

void TestLanSharingRules::keptRecord()
{
    QFETCH(QByteArray, text);
    QFETCH(OptionalLan, expected);
    const std::string_view view(text.constData(), std::size_t(text.size()));
    const OptionalLan parsed = killswitch::parseKeptRecord(view);
    QCOMPARE(parsed, expected);
    // What was accepted must survive being written and read again. Refused rows have nothing to
    // render.
    if (parsed)
        QCOMPARE(killswitch::parseKeptRecord(killswitch::renderKeptRecord(*parsed)), parsed);
}

// Where two sources could decide, the rows set them against each other, so the result shows which
// one won.
void TestLanSharingRules::whoDecides_data()
{
    using tarn::helper::LanSharing;
    using Kind = killswitch::LockdownState::Kind;
    QTest::addColumn<int>("asked"); // -1 none, 0 blocked, 1 allowed
    QTest::addColumn<int>("lockdown");
    QTest::addColumn<bool>("markerAllows");
    QTest::addColumn<bool>("heldAllows");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("byRoot");
    QTest::newRow("asked to allow") << 1 << int(Kind::off) << false << false << true << true;
    QTest::newRow("asked to block, held allows") << 0 << int(Kind::off) << false << true << false << true;
    QTest::newRow("not asked: as held") << -1 << int(Kind::off) << false << true << true << true;
    QTest::newRow("not asked, nothing held") << -1 << int(Kind::off) << false << false << false << true;
    QTest::newRow("locked down: the marker's") << -1 << int(Kind::on) << true << false << true << true;
    // The mirror of the row before: marker and held state swap values and the answer follows the
    // marker, so the held state has no say under a lockdown.
    QTest::newRow("locked down, marker blocks") << -1 << int(Kind::on) << false << true << false << true;
    QTest::newRow("locked down, asked wins") << 1 << int(Kind::on) << false << false << true << true;
    // Everything speaks for allowing here, root included, and the answer is still no: a marker
    // that can't be read counts as shut.
    QTest::newRow("marker unreadable, asked to allow") << 1 << int(Kind::unreadable) << true << true << false << true;
    QTest::newRow("marker unreadable") << -1 << int(Kind::unreadable) << true << true << false << true;
    // A user may tighten a lockdown, and open the local network with none,
    // but not open what a lockdown keeps shut: that takes turning it off.
    QTest::newRow("a user, locked down, marker blocks, asks to allow")
        << 1 << int(Kind::on) << false << true << false << false;
    QTest::newRow("a user, locked down, marker allows, asks to block")
        << 0 << int(Kind::on) << true << true << false << false;
    QTest::newRow("a user, locked down, marker allows") << -1 << int(Kind::on) << true << false << true << false;
    QTest::newRow("a user, no lockdown, asks to allow") << 1 << int(Kind::off) << false << false << true << false;
}

void TestLanSharingRules::whoDecides()
{
    QFETCH(int, asked);
    QFETCH(int, lockdown);
    QFETCH(bool, markerAllows);
    QFETCH(bool, heldAllows);
    QFETCH(bool, allowed);
    QFETCH(bool, byRoot);
    killswitch::LockdownState state;
    state.kind = killswitch::LockdownState::Kind(lockdown);
    state.marker.lanAllowed = markerAllows;
    // Turns the table's number into the request: -1 becomes no request at all, which is not the
    // same as asking to block. The type is spelled out because plain LanSharing means the
    // killswitch struct in this file.
    const std::optional<tarn::helper::LanSharing> word = asked < 0
        ? std::nullopt
        : std::optional(asked == 1 ? tarn::helper::LanSharing::allowed : tarn::helper::LanSharing::blocked);
    QCOMPARE(killswitch::lanAllowedFor(word, state, heldAllows, byRoot), allowed);
}

// Off, the table is the one loaded before LAN sharing existed, to the byte.
void TestLanSharingRules::offIsTheBlockAsBefore()
{
    // Addresses are kept although sharing is off, to show that they leave no trace in the rules by
    // themselves.
    LanSharing off = sharing({ "10.64.0.1" }, { "fd64::1" });
    off.allowed = false;
    const std::string before = killswitch::renderRuleset(usualMark, "tarn0", killswitch::Exceptions {});
    QCOMPARE(killswitch::renderRuleset(usualMark, "tarn0", withLan(off)), before);
    // The comparison alone would also hold if both texts let the LAN through, so the ranges are
    // looked for as well.
    QVERIFY(before.find("10.0.0.0/8") == std::string::npos);
    QVERIFY(before.find("224.0.0.0/4") == std::string::npos);
}

// Within a chain nft tries rules from the top, and an accept or reject ends the walk through it.
// The position of a rule in the text therefore decides what it does, and the test compares
// offsets.
void TestLanSharingRules::onLetsTheLanThroughAfterDns()
{
    const QString text = QString::fromStdString(
        killswitch::renderRuleset(usualMark, "tarn0", withLan(sharing({ "10.64.0.1" }, { "fd64::1" }))));
    const qsizetype output = text.indexOf("chain output");
    const qsizetype forward = text.indexOf("chain forward");
    const qsizetype dnsRejected = text.indexOf("th dport { 53, 853 } reject");
    const qsizetype lan4
        = text.indexOf("ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16 } accept");
    const qsizetype kept4 = text.indexOf("ip daddr { 10.64.0.1 } reject with icmpx type admin-prohibited");
    const qsizetype kept6 = text.indexOf("ip6 daddr { fd64::1 } reject with icmpx type admin-prohibited");
    // No lookup leaves by the LAN's way, and the tunnel's DNS server is refused before the LAN is let through.
    QVERIFY2(output < dnsRejected && dnsRejected < kept4 && kept4 < lan4 && kept6 < lan4 && lan4 < forward,
             qPrintable(text));
    // A TTL of 1 confines the multicast to the local link, as no router passes such a packet on.
    // The IPv6 range ff02::/16 is link-local by its scope and needs no such condition.
    QVERIFY2(text.indexOf("ip daddr 224.0.0.0/4 ip ttl 1 accept") < forward, qPrintable(text));
    QVERIFY2(text.indexOf("ip6 daddr { fc00::/7, fe80::/10 } accept") < forward, qPrintable(text));
    QVERIFY2(text.indexOf("ip6 daddr ff02::/16 accept") < forward, qPrintable(text));
    // The last word of the output chain is still a reject.
    QVERIFY(text.lastIndexOf("reject with icmpx type admin-prohibited\n    }") > text.lastIndexOf("ff02::/16"));
    // Forwarded: only what did not come in through the tunnel, and never to the tunnel's own addresses.
    const QString forwarding = text.mid(forward);
    QVERIFY2(forwarding.contains("ip daddr { 10.64.0.1 } drop"), qPrintable(forwarding));
    QVERIFY2(forwarding.contains("iifname != \"tarn0\" ip daddr { 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, "
                                 "169.254.0.0/16 } accept"),
             qPrintable(forwarding));
    QVERIFY2(forwarding.contains("iifname != \"tarn0\" ip6 daddr { fc00::/7, fe80::/10 } accept"),
             qPrintable(forwarding));
    // Forwarding opens the unicast ranges only; multicast is let out by the output chain alone.
    QVERIFY(!forwarding.contains("224.0.0.0/4"));
}

// Loaded for real: the record beside the table says whether the LAN passes,
// and only while the table is the one loaded.
void TestLanSharingRules::heldWithTheLanAndWithout()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QTemporaryDir dir;
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    killswitch::KillSwitch::Setup setup;
    // The test doesn't create this directory itself. Being inside the temporary one, it disappears
    // with it.
    setup.stateDirectory = dir.filePath("run").toStdString();
    setup.exceptions.lan = sharing({ "10.64.0.1" }, { "fd64::1" });

    // With -c nft checks the ruleset without applying it, so a syntax error shows up here with
    // nft's own message, before anything is loaded.
    const tarn::helper::ToolResult checked
        = nft({ "-c", "-f", "-" }, killswitch::renderRuleset(usualMark, "tarn0", setup.exceptions));
    QVERIFY2(checked.succeeded(), checked.err.c_str());

    killswitch::KillSwitch shared(setup);
    // The setup asks for sharing, but nothing is loaded yet: the answer comes from what is held,
    // not from what is configured.
    QVERIFY(!shared.lanAllowed());
    const killswitch::Outcome held = shared.loadBlock(usualMark);
    QVERIFY2(held.ok, held.message.c_str());
    QVERIFY(shared.lanAllowed());
    const QString listed = QString::fromStdString(nft({ "list", "table", "inet", "tarn_killswitch" }).out);
    QVERIFY2(listed.contains("ip ttl 1 accept"), qPrintable(listed));
    // nft prints a set of one element without its braces, so the rule rendered as "{ fd64::1 }" is
    // listed as a bare address.
    QVERIFY2(listed.contains("ip6 daddr fd64::1 reject"), qPrintable(listed));

    // Flushed behind our back: no block, so no LAN sharing claimed either.
    QVERIFY(nft({ "flush", "chain", "inet", "tarn_killswitch", "output" }).succeeded());
    // The table still exists, only its output chain is empty, so finding the table by name is not
    // enough to claim that the LAN passes.
    QVERIFY(!shared.lanAllowed());

    // The same block without the LAN replaces it in one load.
    setup.exceptions.lan = {};
    // A second object on the same state directory takes over the table and the record which the
    // first one left.
    killswitch::KillSwitch shut(setup);
    QVERIFY(shut.loadBlock(usualMark).ok);
    QCOMPARE(shut.state(), killswitch::Block::held);
    QVERIFY(!shut.lanAllowed());
    QVERIFY(!QString::fromStdString(nft({ "list", "table", "inet", "tarn_killswitch" }).out).contains("ttl 1"));

    QVERIFY(shut.release().ok);
    QVERIFY(!shut.lanAllowed());
    // Releasing the block takes the record away too, so no later run finds a LAN claim without its
    // table.
    QVERIFY(!QFile::exists(dir.filePath("run/block-lan")));
}

int main(int argc, char *argv[])
{
    // Done before the application object exists, because unshare moves only the calling thread,
    // while threads started later inherit its namespace. A failure does not end the run: the
    // reason is kept and only the test that loads rules is skipped.
    g_skipReason = enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    TestLanSharingRules test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lan_sharing_rules.moc"
