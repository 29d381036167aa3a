// The firewall mark grammar, and the table itself checked and loaded by the
// real nft inside a network namespace of this process's own (made before
// anything else runs), so the machine's ruleset is never seen nor touched.

#include "Fwmark.h"
#include "KillSwitch.h"
#include "Ruleset.h"
#include "ToolRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <unistd.h>

using killswitch::Fwmark;
using OptionalMark = std::optional<Fwmark>;
Q_DECLARE_METATYPE(OptionalMark)

namespace {

// Why nft cannot be exercised here; empty when the namespace is ready.
QString g_skipReason;

QString enterPrivateNetwork()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a private network namespace");
    if (killswitch::findTool("nft").empty())
        return QStringLiteral("nft is not installed (package nftables)");
    if (::unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare(CLONE_NEWNET) failed: ") + QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

killswitch::ToolResult nft(const QStringList &arguments, const std::string &input = std::string())
{
    std::vector<std::string> argv;
    for (const QString &argument : arguments)
        argv.push_back(argument.toStdString());
    return killswitch::runTool(killswitch::findTool("nft"), argv, input);
}

QString ruleset()
{
    return QString::fromStdString(nft({ "list", "ruleset" }).out);
}

} // namespace

class TestKillSwitchRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseFwmark_data();
    void parseFwmark();
    void renderedRulesPassNftCheck_data();
    void renderedRulesPassNftCheck();
    void holdReplacesAndReleaseRemoves();
    void failuresSaySo();
    void theMarkerSaysWhetherNftIsAsked();
};

void TestKillSwitchRules::parseFwmark_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<OptionalMark>("expected");
    const OptionalMark off = Fwmark {};
    const OptionalMark refused;
    QTest::newRow("off") << QByteArray("off\n") << off;
    QTest::newRow("off without line break") << QByteArray("off") << off;
    QTest::newRow("hexadecimal, as wg prints it") << QByteArray("0xca6c\n") << OptionalMark(Fwmark { 51820 });
    QTest::newRow("upper-case hexadecimal") << QByteArray("0XCA6C") << OptionalMark(Fwmark { 51820 });
    QTest::newRow("decimal") << QByteArray("51820\n") << OptionalMark(Fwmark { 51820 });
    QTest::newRow("largest mark") << QByteArray("0xffffffff\n") << OptionalMark(Fwmark { 0xffffffffU });
    QTest::newRow("zero marks nothing") << QByteArray("0x0\n") << off;
    QTest::newRow("decimal zero") << QByteArray("0") << off;
    QTest::newRow("33 bits in hexadecimal") << QByteArray("0x100000000") << refused;
    QTest::newRow("33 bits in decimal") << QByteArray("4294967296") << refused;
    QTest::newRow("empty") << QByteArray("") << refused;
    QTest::newRow("only a line break") << QByteArray("\n") << refused;
    QTest::newRow("prefix without digits") << QByteArray("0x\n") << refused;
    QTest::newRow("leading space") << QByteArray(" 51820") << refused;
    QTest::newRow("two line breaks") << QByteArray("51820\n\n") << refused;
    QTest::newRow("carriage return") << QByteArray("0xca6c\r\n") << refused;
    QTest::newRow("negative") << QByteArray("-1") << refused;
    QTest::newRow("leading zero, not octal") << QByteArray("012") << refused;
    QTest::newRow("trailing word") << QByteArray("off now") << refused;
    QTest::newRow("second line") << QByteArray("51820\n7\n") << refused;
    QTest::newRow("not hexadecimal") << QByteArray("0xcag") << refused;
}

void TestKillSwitchRules::parseFwmark()
{
    QFETCH(QByteArray, text);
    QFETCH(OptionalMark, expected);
    QCOMPARE(killswitch::parseFwmark(std::string_view(text.constData(), std::size_t(text.size()))), expected);
}

void TestKillSwitchRules::renderedRulesPassNftCheck_data()
{
    QTest::addColumn<OptionalMark>("mark");
    QTest::newRow("usual mark") << OptionalMark(Fwmark { killswitch::usualFwmark });
    QTest::newRow("no mark") << OptionalMark(Fwmark {});
    QTest::newRow("largest mark") << OptionalMark(Fwmark { 0xffffffffU });
}

void TestKillSwitchRules::renderedRulesPassNftCheck()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QFETCH(OptionalMark, mark);
    const killswitch::ToolResult checked = nft({ "-c", "-f", "-" }, killswitch::renderRuleset(*mark));
    QVERIFY2(checked.succeeded(), checked.err.c_str());
    const killswitch::ToolResult removal = nft({ "-c", "-f", "-" }, killswitch::renderRemoval());
    QVERIFY2(removal.succeeded(), removal.err.c_str());
    // A check loads nothing.
    QVERIFY(!ruleset().contains("tarn_killswitch"));
}

void TestKillSwitchRules::holdReplacesAndReleaseRemoves()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QTemporaryDir dir;
    killswitch::KillSwitch::Setup setup;
    setup.markerPath = dir.filePath("held").toStdString();
    killswitch::KillSwitch killSwitch(setup);
    const QString marker = QString::fromStdString(setup.markerPath);

    // Nothing to remove is not a failure.
    QVERIFY(killSwitch.release().ok);
    QVERIFY(!QFileInfo::exists(marker));

    killswitch::Outcome held = killSwitch.hold(Fwmark { 51820 });
    QVERIFY2(held.ok, held.message.c_str());
    QVERIFY(QFileInfo::exists(marker));
    QCOMPARE(QFileInfo(marker).permissions() & QFile::ReadOther, QFile::ReadOther);
    QString listed = ruleset();
    QCOMPARE(listed.count("table inet tarn_killswitch"), 1);
    QVERIFY2(listed.contains("meta mark 0x0000ca6c accept"), qPrintable(listed));
    QVERIFY2(listed.contains("policy drop"), qPrintable(listed));

    held = killSwitch.hold(Fwmark { 0x1234 });
    QVERIFY2(held.ok, held.message.c_str());
    listed = ruleset();
    QCOMPARE(listed.count("table inet tarn_killswitch"), 1);
    QVERIFY2(listed.contains("meta mark 0x00001234 accept"), qPrintable(listed));
    QVERIFY2(!listed.contains("0x0000ca6c"), qPrintable(listed));

    const killswitch::Outcome released = killSwitch.release();
    QVERIFY2(released.ok, released.message.c_str());
    QVERIFY(!ruleset().contains("tarn_killswitch"));
    QVERIFY(!QFileInfo::exists(marker));
}

void TestKillSwitchRules::failuresSaySo()
{
    if (!g_skipReason.isEmpty())
        QSKIP(qPrintable(g_skipReason));
    QTemporaryDir dir;
    killswitch::KillSwitch::Setup setup;
    setup.markerPath = dir.filePath("held").toStdString();

    // No tunnel in this namespace: there is no mark to adopt, and nothing is loaded.
    killswitch::Outcome outcome = killswitch::KillSwitch(setup).adoptTunnelMark();
    QVERIFY(!outcome.ok);
    QVERIFY2(
        QString::fromStdString(outcome.message).startsWith("Kill switch: cannot read the tunnel's firewall mark: "),
        outcome.message.c_str());
    QVERIFY(!ruleset().contains("tarn_killswitch"));

    setup.nft.clear();
    outcome = killswitch::KillSwitch(setup).hold(Fwmark { 51820 });
    QVERIFY(!outcome.ok);
    QCOMPARE(QString::fromStdString(outcome.message), "Kill switch: nft is not installed (package nftables).");
    QVERIFY(!QFileInfo::exists(dir.filePath("held")));
}

// An nft that always fails shows when it is asked, without root or a namespace.
void TestKillSwitchRules::theMarkerSaysWhetherNftIsAsked()
{
    QTemporaryDir dir;
    killswitch::KillSwitch::Setup setup;
    setup.nft = killswitch::findTool("false");
    QVERIFY(!setup.nft.empty());
    setup.markerPath = dir.filePath("held").toStdString();
    const QString marker = QString::fromStdString(setup.markerPath);
    killswitch::KillSwitch killSwitch(setup);

    // No marker, no table: nothing to ask.
    QVERIFY(killSwitch.release().ok);

    // A load that fails leaves no marker behind...
    killswitch::Outcome outcome = killSwitch.hold(Fwmark { 51820 });
    QVERIFY(!outcome.ok);
    QVERIFY2(QString::fromStdString(outcome.message).startsWith("Kill switch: cannot load the firewall table: "),
             outcome.message.c_str());
    QVERIFY(!QFileInfo::exists(marker));

    // ...unless a table was held already: nft leaves that one in place.
    QVERIFY(QFile(marker).open(QIODevice::WriteOnly));
    QVERIFY(!killSwitch.hold(Fwmark { 51820 }).ok);
    QVERIFY(QFileInfo::exists(marker));

    // With the marker there, a release asks nft, and a refusal keeps the marker.
    outcome = killSwitch.release();
    QVERIFY(!outcome.ok);
    QVERIFY2(QString::fromStdString(outcome.message).startsWith("Kill switch: cannot remove the firewall table: "),
             outcome.message.c_str());
    QVERIFY(QFileInfo::exists(marker));
}

int main(int argc, char *argv[])
{
    g_skipReason = enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    TestKillSwitchRules test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_killswitch_rules.moc"
