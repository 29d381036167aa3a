// How the helper reads what wg-quick's up left behind: which resolvconf
// record, which table, which rules and nft tables are its, and whose mark a
// live interface still holds.

#include "TunnelLeftovers.h"

#include <QTest>

using namespace tarn::helper;

using Marks = std::optional<std::vector<std::uint32_t>>;
// Checks the text parsers in leftovers against literal listings, so no tunnel, root or wg-quick
// run is needed. Qt Test calls a slot once for each row its _data twin lays down; the slot fetches
// the columns by name, passes the text through view() and compares the whole result. The
// marksInUse rows also depend on the live interfaces of the namespace the test runs in. Marks is
// declared as a metatype so that it can be a column, and its alias keeps the type's name short
// there.
Q_DECLARE_METATYPE(Marks)

namespace {

// Borrows the bytes without copying, so the QByteArray must outlive the view; the callers pass
// locals that last for the whole comparison.
std::string_view view(const QByteArray &text)
{
    return { text.constData(), static_cast<std::size_t>(text.size()) };
}

} // namespace

class TestTunnelLeftovers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolvconfRecord_data()
    {
        QTest::addColumn<QByteArray>("interfaceOrder");
        QTest::addColumn<QString>("record");
        QTest::newRow("no interface-order (openresolv)") << QByteArray() << "tarn0";
        // The record takes its prefix from the first line that is a plain name followed by a star:
        // tun* gives "tun.", and the later tap* and hso* no longer count.
        QTest::newRow("Debian's resolvconf")
            << QByteArray("lo.inet6\nlo.inet\nlo.@(dnsmasq|pdnsd)\nlo.!(pdns|pdns-recursor)\n"
                          "lo\ntun*\ntap*\nhso*\nem+([0-9])?(_+([0-9]))*\n")
            << "tun.tarn0";
        // The first line also ends in a star but holds pattern characters before it, so it is
        // passed over and wg* supplies the prefix.
        QTest::newRow("a glob is not a prefix") << QByteArray("eth+([0-9])*\nwg*\n") << "wg.tarn0";
        // With no name before the star there is no prefix to add.
        QTest::newRow("a bare star") << QByteArray("*\n") << "tarn0";
        QTest::newRow("no final line feed") << QByteArray("tun*") << "tun.tarn0";
    }
    void resolvconfRecord()
    {
        QFETCH(QByteArray, interfaceOrder);
        QFETCH(QString, record);
        QCOMPARE(QString::fromStdString(leftovers::resolvconfRecord(view(interfaceOrder), "tarn0")), record);
    }

    void configFwmark_data()
    {
        QTest::addColumn<QByteArray>("config");
        QTest::addColumn<std::optional<std::uint32_t>>("mark");
        QTest::newRow("written by the helper") << QByteArray("[Interface]\nPrivateKey = x\nFwMark = 51821\n\n[Peer]\n")
                                               << std::optional<std::uint32_t>(51821);
        QTest::newRow("none") << QByteArray("[Interface]\nPrivateKey = x\n") << std::optional<std::uint32_t>();
        // The value must be decimal throughout: a parse that stopped at the x would wrongly yield
        // mark 0.
        QTest::newRow("not a number") << QByteArray("FwMark = 0xca6c\n") << std::optional<std::uint32_t>();
    }
    void configFwmark()
    {
        QFETCH(QByteArray, config);
        QFETCH(std::optional<std::uint32_t>, mark);
        QCOMPARE(leftovers::configFwmark(view(config)), mark);
    }

    // An empty list and no value are different answers: the first says that no mark is held, the
    // second that the text could not be read. In the first row 0xca6c is 51820.
    void marksInUse_data()
    {
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<Marks>("marks");
        // lo stands for an interface that exists in every namespace.
        QTest::newRow("hex") << QByteArray("lo\t0xca6c\n") << Marks(std::vector<std::uint32_t> { 51820 });
        QTest::newRow("off") << QByteArray("lo\toff\n") << Marks(std::vector<std::uint32_t> {});
        // Needs a name that no interface here has; its line is well formed, so it is dropped
        // without spoiling the answer.
        QTest::newRow("an interface of another namespace")
            << QByteArray("tarn-nowhere9\t0xca6c\n") << Marks(std::vector<std::uint32_t> {});
        QTest::newRow("nothing up") << QByteArray() << Marks(std::vector<std::uint32_t> {});
        // A space stands where the tab belongs, and one such line voids the whole answer.
        QTest::newRow("a line that does not fit") << QByteArray("lo 0xca6c\n") << Marks();
        QTest::newRow("a mark that does not fit") << QByteArray("lo\t0xzz\n") << Marks();
    }
    void marksInUse()
    {
        QFETCH(QByteArray, shown);
        QFETCH(Marks, marks);
        QCOMPARE(leftovers::marksInUse(view(shown)), marks);
    }

    void countRules_data()
    {
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QList<std::uint32_t>>("tables");
        QTest::addColumn<unsigned>("suppressMain");
        // These rules must add nothing to either count: the lookup of main here has no
        // suppress_prefixlength.
        const QByteArray plain
            = "0:\tfrom all lookup local\n32766:\tfrom all lookup main\n32767:\tfrom all lookup default\n";
        QTest::newRow("none") << plain << QList<std::uint32_t> {} << 0U;
        // The mark rule counts because its mark equals its table: 0xca6c is 51820.
        QTest::newRow("wg-quick's pair") << QByteArray("0:\tfrom all lookup local\n"
                                                       "32764:\tfrom all lookup main suppress_prefixlength 0\n"
                                                       "32765:\tnot from all fwmark 0xca6c lookup 51820\n")
                + plain << QList<std::uint32_t> { 51820 }
                                         << 1U;
        // Tables are expected in the order listed, 51821 (0xca6d) first, and the suppressing rule
        // is counted once per occurrence.
        QTest::newRow("two tunnels' rules") << QByteArray("32762:\tfrom all lookup main suppress_prefixlength 0\n"
                                                          "32763:\tnot from all fwmark 0xca6d lookup 51821\n"
                                                          "32764:\tfrom all lookup main suppress_prefixlength 0\n"
                                                          "32765:\tnot from all fwmark 0xca6c lookup 51820\n")
                                            << QList<std::uint32_t> { 51821, 51820 } << 2U;
        // Mark 51820 and table 100 differ, so the rule is not counted.
        QTest::newRow("a mark rule for another table is not wg-quick's")
            << QByteArray("32765:\tnot from all fwmark 0xca6c lookup 100\n") << QList<std::uint32_t> {} << 0U;
        QTest::newRow("no priority") << QByteArray("not from all fwmark 0xca6c lookup 51820\n")
                                     << QList<std::uint32_t> {} << 0U;
    }
    void countRules()
    {
        QFETCH(QByteArray, shown);
        QFETCH(QList<std::uint32_t>, tables);
        QFETCH(unsigned, suppressMain);
        const leftovers::RuleCount count = leftovers::countRules(view(shown));
        // Copied into a QList to match the column's type; the comparison is sensitive to order.
        QCOMPARE(QList<std::uint32_t>(count.markTables.begin(), count.markTables.end()), tables);
        QCOMPARE(count.suppressMain, suppressMain);
    }

    void wgQuickTables()
    {
        const QByteArray tables = "table inet tarn\ntable ip wg-quick-tarn0\ntable ip6 wg-quick-tarn0\n"
                                  "table ip wg-quick-tarn01\ntable ip wg-quick-wg0\ntable bridge wg-quick-tarn0\n";
        // The name must match in full, so wg-quick-tarn01 is no match for tarn0, and the bridge
        // table is left out despite its matching name. The parentheses keep the macro from
        // splitting the list at its comma.
        QCOMPARE(leftovers::wgQuickTableFamilies(view(tables), "tarn0"), (std::vector<std::string> { "ip", "ip6" }));
    }
};

QTEST_GUILESS_MAIN(TestTunnelLeftovers)
#include "tst_tunnel_leftovers.moc"
