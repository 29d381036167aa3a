// The firewall mark grammar, and the table itself checked and loaded by the
// real nft inside a network namespace of this process's own (made before
// anything else runs), so the machine's ruleset is never seen nor touched.

#include "Fwmark.h"
#include "KillSwitch.h"
#include "ProcessRun.h"
#include "RootSandbox.h"
#include "Ruleset.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>

using killswitch::Fwmark;
using OptionalMark = std::optional<Fwmark>;
// Lets std::optional<Fwmark> travel through QVariant, which QTest uses to carry column values from
// the _data functions to QFETCH. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(OptionalMark)

namespace {

// Why nft cannot be exercised here; empty when the namespace is ready.
QString g_skipReason;

// The child process inherits this process's network namespace, so what it lists or changes is the
// private ruleset. The input string is what "-f -" reads as its rules file; the other calls leave
// it empty.
tarn::helper::ToolResult nft(const QStringList &arguments, const std::string &input = std::string())
{
    std::vector<std::string> argv;
    for (const QString &argument : arguments)
        argv.push_back(argument.toStdString());
    return tarn::helper::runTool(tarn::helper::findTool("nft"), argv, input);
}

// Lists the whole namespace rather than one table, so a check here sees the block's table and the
// DNS guard's together, and can also show that one is absent.
QString ruleset()
{
    return QString::fromStdString(nft({ "list", "ruleset" }).out);
}

} // namespace

// The nft cases share one namespace and there is no cleanup slot, so a case that loads a table
// removes it again before it ends. The mark grammar cases need neither nft nor the namespace and
// run even when the others skip.
class TestKillSwitchRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseFwmark_data();
    void parseFwmark();
    void renderedRulesPassNftCheck_data();
    void renderedRulesPassNftCheck();
    void loadBlockReplacesAndReleaseRemoves();
    void aRemovedOrChangedTableIsNoBlock_data();
    void aRemovedOrChangedTableIsNoBlock();
    void anOpeningComesAndGoesInsideTheBlock();
    void resolversOpenOnlyForTheLookup();
    void theDnsGuardStandsApart();
    void failuresSaySo();
};

void TestKillSwitchRules::parseFwmark_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<OptionalMark>("expected");
    // Two different outcomes: a Fwmark holding no mark is a valid answer, while an empty optional
    // means the text was refused. Mixing them up would let garbage pass as "off".
    const OptionalMark off = Fwmark {};
    const OptionalMark refused;
    QTest::newRow("off") << QByteArray("off\n") << off;
    QTest::newRow("off without line break") << QByteArray("off") << off;
    // 0xca6c is 12*4096 + 10*256 + 6*16 + 12 = 51820, the same mark as in the decimal row below.
    QTest::newRow("hexadecimal, as wg prints it") << QByteArray("0xca6c\n") << OptionalMark(Fwmark { 51820 });
    QTest::newRow("upper-case hexadecimal") << QByteArray("0XCA6C") << OptionalMark(Fwmark { 51820 });
    QTest::newRow("decimal") << QByteArray("51820\n") << OptionalMark(Fwmark { 51820 });
    QTest::newRow("largest mark") << QByteArray("0xffffffff\n") << OptionalMark(Fwmark { 0xffffffffU });
    // A written zero must compare equal to "off", so callers have one value for "no mark" whatever
    // spelling was read.
    QTest::newRow("zero marks nothing") << QByteArray("0x0\n") << off;
    QTest::newRow("decimal zero") << QByteArray("0") << off;
    // One past the largest mark: 0xffffffff is 4294967295 and this is 4294967296. It must be
    // refused, since cut to 32 bits it would turn into 0, which reads as "off".
    QTest::newRow("33 bits in hexadecimal") << QByteArray("0x100000000") << refused;
    QTest::newRow("33 bits in decimal") << QByteArray("4294967296") << refused;
    QTest::newRow("empty") << QByteArray("") << refused;
    QTest::newRow("only a line break") << QByteArray("\n") << refused;
    QTest::newRow("prefix without digits") << QByteArray("0x\n") << refused;
    QTest::newRow("leading space") << QByteArray(" 51820") << refused;
    // At most one line break at the end is accepted; a second one, or a carriage return before it,
    // refuses the whole text.
    QTest::newRow("two line breaks") << QByteArray("51820\n\n") << refused;
    QTest::newRow("carriage return") << QByteArray("0xca6c\r\n") << refused;
    QTest::newRow("negative") << QByteArray("-1") << refused;
    // Refused rather than read as 10 (octal) or 12 (decimal). A lone "0" is still accepted, so the
    // rule concerns a zero with digits after it.
    QTest::newRow("leading zero, not octal") << QByteArray("012") << refused;
    QTest::newRow("trailing word") << QByteArray("off now") << refused;
    QTest::newRow("second line") << QByteArray("51820\n7\n") << refused;
    QTest::newRow("not hexadecimal") << QByteArray("0xcag") << refused;
}

void TestKillSwitchRules::parseFwmark()
{
    QFETCH(QByteArray, text);
    QFETCH(OptionalMark, expected);
    // The view is given its length, so the parser must keep to the bytes it gets and not count on
    // a terminating null.
    QCOMPARE(killswitch::parseFwmark(std::string_view(text.constData(), std::size_t(text.size()))), expected);
}

void TestKillSwitchRules::renderedRulesPassNftCheck_data()
{
    // Each row holds a mark, never an empty optional, because the case dereferences it without
    // asking.
    QTest::addColumn<OptionalMark>("mark");
    QTest::newRow("usual mark") << OptionalMark(Fwmark { killswitch::usualFwmark });
    QTest::newRow("no mark") << OptionalMark(Fwmark {});
    QTest::newRow("largest mark") << OptionalMark(Fwmark { 0xffffffffU });
}

void TestKillSwitchRules::renderedRulesPassNftCheck()
{
    // This guard stands ahead of the first nft call in the case. Without the private namespace,
    // nft would be pointed at the machine's own ruleset.
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(OptionalMark, mark);
    // "-c" makes nft parse and validate the rules without committing them, and "-f -" takes them
    // from standard input.
    const tarn::helper::ToolResult checked = nft({ "-c", "-f", "-" }, killswitch::renderRuleset(*mark, "tarn0"));
    QVERIFY2(checked.succeeded(), checked.err.c_str());
    // No table is loaded at this point, so the removal text has to be valid even when there is
    // nothing to remove.
    const tarn::helper::ToolResult removal = nft({ "-c", "-f", "-" }, killswitch::renderRemoval());
    QVERIFY2(removal.succeeded(), removal.err.c_str());
    // A check loads nothing.
    QVERIFY(!ruleset().contains("tarn_killswitch"));
}

namespace {

// A kill switch whose record lives in a fresh root-only directory of its own.
struct ScratchKillSwitch {
    // Deleted with the struct, record included. Declare the scratch before the switch made from
    // it, so that the directory outlives the switch.
    QTemporaryDir dir;
    killswitch::KillSwitch::Setup setup;

    ScratchKillSwitch()
    {
        QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A path below the temporary directory that is not created here; the kill switch has to
        // cope with its absence.
        setup.stateDirectory = dir.filePath("run").toStdString();
        // User 0 alone gets the DHCP and resolver exceptions; the resolver one shows up in the
        // listing as "meta skuid 0".
        setup.exceptions.dhcpUsers = { 0 };
        setup.exceptions.resolverUsers = { 0 };
    }
    // Switches made from the same scratch share a state directory, so a later one finds the record
    // an earlier one left. Changes to setup count for the switches made after them.
    killswitch::KillSwitch make() const { return killswitch::KillSwitch(setup); }
};

} // namespace

void TestKillSwitchRules::loadBlockReplacesAndReleaseRemoves()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    ScratchKillSwitch scratch;
    killswitch::KillSwitch killSwitch = scratch.make();

    // Nothing to remove is not a failure.
    QVERIFY(killSwitch.release().ok);
    QCOMPARE(killSwitch.state(), killswitch::Block::off);

    killswitch::Outcome held = killSwitch.loadBlock(Fwmark { 51820 });
    QVERIFY2(held.ok, held.message.c_str());
    QCOMPARE(killSwitch.state(), killswitch::Block::held);
    QString listed = ruleset();
    QCOMPARE(listed.count("table inet tarn_killswitch"), 1);
    // nft prints the mark as eight hexadecimal digits, so 51820 is looked for as 0x0000ca6c.
    QVERIFY2(listed.contains("meta mark 0x0000ca6c accept"), qPrintable(listed));
    QVERIFY2(listed.contains("policy drop"), qPrintable(listed));

    // A different mark makes the replacement visible: loading into an existing table without
    // clearing it would append rules and leave the old mark accepted as well.
    held = killSwitch.loadBlock(Fwmark { 0x1234 });
    QVERIFY2(held.ok, held.message.c_str());
    QCOMPARE(killSwitch.state(), killswitch::Block::held);
    listed = ruleset();
    QCOMPARE(listed.count("table inet tarn_killswitch"), 1);
    QVERIFY2(listed.contains("meta mark 0x00001234 accept"), qPrintable(listed));
    QVERIFY2(!listed.contains("0x0000ca6c"), qPrintable(listed));

    const killswitch::Outcome released = killSwitch.release();
    QVERIFY2(released.ok, released.message.c_str());
    QVERIFY(!ruleset().contains("tarn_killswitch"));
    QCOMPARE(killSwitch.state(), killswitch::Block::off);
}

// The block holds only while nft lists the table exactly as it was loaded.
void TestKillSwitchRules::aRemovedOrChangedTableIsNoBlock_data()
{
    QTest::addColumn<QStringList>("change");
    QTest::newRow("whole ruleset flushed") << QStringList { "flush", "ruleset" };
    QTest::newRow("table deleted") << QStringList { "delete", "table", "inet", "tarn_killswitch" };
    // "insert" puts the rule at the head of the chain, where it accepts everything before the
    // other rules are reached. Table, chain and policy are all still there, so finding the table
    // is not enough to call the block held.
    QTest::newRow("accept rule slipped in")
        << QStringList { "insert", "rule", "inet", "tarn_killswitch", "output", "accept" };
    // Takes out the rules but keeps the chain and the table, so the state has to depend on the
    // rules too.
    QTest::newRow("chain flushed") << QStringList { "flush", "chain", "inet", "tarn_killswitch", "output" };
}

void TestKillSwitchRules::aRemovedOrChangedTableIsNoBlock()
{
    // Matters most here, since one of the rows flushes the entire ruleset.
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(QStringList, change);
    ScratchKillSwitch scratch;
    killswitch::KillSwitch killSwitch = scratch.make();
    QVERIFY(killSwitch.loadBlock(Fwmark { 51820 }).ok);
    QCOMPARE(killSwitch.state(), killswitch::Block::held);

    const tarn::helper::ToolResult changed = nft(change);
    QVERIFY2(changed.succeeded(), changed.err.c_str());
    // Missing, not off: the block is still asked for, but what nft lists no longer matches what
    // was loaded.
    QCOMPARE(killSwitch.state(), killswitch::Block::missing);

    // Loading again restores it; lifting it leaves nothing asked for.
    QVERIFY(killSwitch.loadBlock(Fwmark { 51820 }).ok);
    QCOMPARE(killSwitch.state(), killswitch::Block::held);
    QVERIFY(killSwitch.release().ok);
    QCOMPARE(killSwitch.state(), killswitch::Block::off);
}

// An opening adds elements that expire; the rules, and so the block, stay as loaded.
void TestKillSwitchRules::anOpeningComesAndGoesInsideTheBlock()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    ScratchKillSwitch scratch;
    killswitch::KillSwitch killSwitch = scratch.make();

    killswitch::Opening opening;
    // Not one of the users in the scratch setup, so this user can appear in the listing only
    // through the opening.
    opening.user = 1000;
    opening.ipv4 = { "192.0.2.10" };
    opening.ipv6 = { "2001:db8::10" };
    opening.port = 8443;
    opening.seconds = 30;
    // No block, nothing to open.
    QVERIFY(!killSwitch.openService(opening).ok);

    QVERIFY(killSwitch.loadBlock(Fwmark { 51820 }).ok);
    const killswitch::Outcome opened = killSwitch.openService(opening);
    QVERIFY2(opened.ok, opened.message.c_str());
    // The listing now has set elements it did not have at load time, so the comparison behind
    // state() must not take them for a change.
    QCOMPARE(killSwitch.state(), killswitch::Block::held);
    QString listed = ruleset();
    // Each element names the one user it is for; no DNS comes with it.
    QVERIFY2(listed.contains("1000 . 192.0.2.10 . 8443 timeout 30s"), qPrintable(listed));
    QVERIFY2(listed.contains("1000 . 2001:db8::10 . 8443 timeout 30s"), qPrintable(listed));
    // One set per address family and no more; a third would mean that the resolver sets had been
    // filled too.
    QCOMPARE(listed.count("elements"), 2);
    QCOMPARE(killSwitch.serviceAddresses(), (std::vector<std::string> { "192.0.2.10", "2001:db8::10" }));

    // Closing takes the elements out at once instead of leaving them to their 30 seconds.
    QVERIFY(killSwitch.closeService().ok);
    QCOMPARE(killSwitch.state(), killswitch::Block::held);
    listed = ruleset();
    QVERIFY2(!listed.contains("192.0.2.10") && !listed.contains("elements"), qPrintable(listed));
    QCOMPARE(killSwitch.serviceAddresses(), std::vector<std::string>());
    QVERIFY(killSwitch.release().ok);
}

// Root's own lookup: its resolvers, and nothing else, enter the sets, and
// leave them again; the block is held throughout.
void TestKillSwitchRules::resolversOpenOnlyForTheLookup()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    ScratchKillSwitch scratch;
    killswitch::KillSwitch killSwitch = scratch.make();
    // An IPv4 address fills the first four bytes; the IPv6 one spells out fd99::53.
    const std::vector<tarn::helper::IpAddress> servers = {
        { AF_INET, { 10, 99, 0, 1 } },
        { AF_INET6, { 0xfd, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x53 } },
    };
    // With no block there is nothing to open: the lookup goes out as usual.
    QVERIFY(killSwitch.openResolvers(servers, 15).ok);
    QVERIFY(!ruleset().contains("tarn_killswitch"));

    QVERIFY(killSwitch.loadBlock(Fwmark { 51820 }).ok);
    const killswitch::Outcome opened = killSwitch.openResolvers(servers, 15);
    QVERIFY2(opened.ok, opened.message.c_str());
    QString listed = ruleset();
    // The match stops after the timeout because nft goes on to print the time left, which varies
    // from run to run.
    QVERIFY2(listed.contains("elements = { 10.99.0.1 timeout 15s"), qPrintable(listed));
    QVERIFY2(listed.contains("elements = { fd99::53 timeout 15s"), qPrintable(listed));
    // This rule belongs to the loaded table and stays there. It lets nothing through while its set
    // is empty, so opening and closing only fill and empty the set.
    QVERIFY2(listed.contains("meta skuid 0 ip daddr @resolver4 meta l4proto { tcp, udp } th dport 53 accept"),
             qPrintable(listed));
    QCOMPARE(killSwitch.state(), killswitch::Block::held);
    QVERIFY(killSwitch.closeResolvers().ok);
    listed = ruleset();
    QVERIFY2(!listed.contains("elements"), qPrintable(listed));
    QCOMPARE(killSwitch.state(), killswitch::Block::held);
    QVERIFY(killSwitch.release().ok);
}

// The guard is a table of its own: loading it neither makes nor spoils a block.
void TestKillSwitchRules::theDnsGuardStandsApart()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    ScratchKillSwitch scratch;
    killswitch::KillSwitch killSwitch = scratch.make();
    QVERIFY(!killSwitch.dnsGuarded());
    QVERIFY(killSwitch.unguardDns().ok);

    killswitch::Outcome guarded = killSwitch.guardDns(Fwmark { 51820 });
    QVERIFY2(guarded.ok, guarded.message.c_str());
    QVERIFY(killSwitch.dnsGuarded());
    QVERIFY(killSwitch.dnsGuardHeld());
    // The guard's table exists now, yet the block's state stays off, as it concerns the other
    // table only.
    QCOMPARE(killSwitch.state(), killswitch::Block::off);
    // Changed behind the helper's back, it no longer counts.
    QVERIFY(nft({ "insert", "rule", "inet", "tarn_dns", "output", "accept" }).succeeded());
    QVERIFY(!killSwitch.dnsGuardHeld());
    QVERIFY(killSwitch.guardDns(Fwmark { 51820 }).ok);
    QVERIFY(killSwitch.dnsGuardHeld());
    const QString listed = ruleset();
    QVERIFY2(listed.contains("oifname { \"lo\", \"tarn0\" } accept"), qPrintable(listed));
    // 53 is plain DNS and 853 DNS over TLS. They are rejected, not dropped, so a program gets its
    // refusal at once instead of waiting for a time-out.
    QVERIFY2(listed.contains("meta l4proto { tcp, udp } th dport { 53, 853 } reject"), qPrintable(listed));
    // The opposite of the block's policy: traffic other than DNS is left alone.
    QVERIFY2(listed.contains("policy accept"), qPrintable(listed));

    QVERIFY(killSwitch.loadBlock(Fwmark { 51820 }).ok);
    QCOMPARE(killSwitch.state(), killswitch::Block::held);
    // Replaced in place, then gone; the block stays held throughout.
    QVERIFY(killSwitch.guardDns(Fwmark { 0x1234 }).ok);
    QCOMPARE(ruleset().count("table inet tarn_dns"), 1);
    // The block was loaded with 51820, so this mark can come only from the replaced guard.
    QVERIFY(ruleset().contains("meta mark 0x00001234 accept"));
    QCOMPARE(killSwitch.state(), killswitch::Block::held);
    QVERIFY(killSwitch.unguardDns().ok);
    QVERIFY(!killSwitch.dnsGuarded());
    QVERIFY(!killSwitch.dnsGuardHeld());
    QCOMPARE(killSwitch.state(), killswitch::Block::held);
    QVERIFY(killSwitch.release().ok);
}

void TestKillSwitchRules::failuresSaySo()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    ScratchKillSwitch scratch;

    // No tunnel in this namespace: there is no mark to read.
    std::string failure;
    // The reason comes back through the argument; its end is the tool's own text, so only the
    // fixed beginning is compared.
    QVERIFY(!scratch.make().tunnelMark(failure));
    QVERIFY2(QString::fromStdString(failure).startsWith("Kill switch: cannot read the tunnel's firewall mark: "),
             failure.c_str());

    // An nft that refuses: the load fails and says so, and the block is
    // reported as asked for but not there, never as held.
    scratch.setup.nft = tarn::helper::findTool("false");
    // "false" exits with a failure whatever its arguments, standing in for an nft that rejects the
    // rules.
    killswitch::Outcome outcome = scratch.make().loadBlock(Fwmark { 51820 });
    QVERIFY(!outcome.ok);
    QVERIFY2(QString::fromStdString(outcome.message).startsWith("Kill switch: cannot load the firewall table: "),
             outcome.message.c_str());
    // A new switch has no memory of the failed load, so "missing" must come from the record in the
    // state directory: the request is kept even though the table never got in.
    QCOMPARE(scratch.make().state(), killswitch::Block::missing);
    outcome = scratch.make().release();
    QVERIFY2(QString::fromStdString(outcome.message).startsWith("Kill switch: cannot remove the firewall table: "),
             outcome.message.c_str());

    // An empty path means that nft was not found, which has a message of its own, apart from that
    // of an nft that fails.
    scratch.setup.nft.clear();
    outcome = scratch.make().loadBlock(Fwmark { 51820 });
    QCOMPARE(QString::fromStdString(outcome.message), "Kill switch: nft is not installed (package nftables).");
    // Asks the real nft, which the test helper finds for itself, and not the one set in the
    // scratch setup.
    QVERIFY(!ruleset().contains("tarn_killswitch"));
}

int main(int argc, char *argv[])
{
    // The namespace is entered before QCoreApplication exists, while the process still has a
    // single thread, as a change of namespace applies to the calling thread. With nft absent it is
    // not entered at all. A reason here skips the nft cases but does not fail the run.
    g_skipReason = tarn::helper::findTool("nft").empty() ? QStringLiteral("nft is not installed (package nftables)")
                                                         : rootsandbox::enterNetworkNamespace();
    QCoreApplication app(argc, argv);
    TestKillSwitchRules test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_killswitch_rules.moc"
