// The leak check's verdicts from what the tools print: a healthy tunnel
// passes every check, and each way a leak shows up fails the check that
// should see it, and only that one.
#include "LeakCheck.h"

#include <QTest>

// Checks two layers without running a tool: the verdicts judge() gives for hand-filled facts, and
// the parsers that turn tool output into such facts. The verdict tests parse one WireGuard
// configuration into a plan, pair it with facts that agree with it, spoil a detail and compare the
// resulting "key=verdict" list. The configuration, the two nft tables and the resolver links are
// shared constants that quote the same addresses and interface names, so a change to one has to be
// carried through the others.
Q_DECLARE_METATYPE(leakcheck::Facts)
Q_DECLARE_METATYPE(leakcheck::Route)

using namespace leakcheck;
using Block = tarn::helper::StatusReport::Block;

namespace {

// As the client writes it: the helper's grammar reads nothing from any other text.
const QString configuration
    = QStringLiteral("# TARN WireGuard configuration\n[Interface]\n"
                     "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
                     "Address = 10.64.1.3/32, fd00:64:1::3/128\nDNS = 10.64.0.1\n\n[Peer]\n"
                     "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                     "Endpoint = 10.99.0.1:51820\nAllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n");

// The address is the configuration's IPv4 Address without its /32, and tarn0 is the interface name
// handed to parseTunnelPlan. If either drifts, the healthy rows lose lan-drop=pass.
const QString preraw4 = QStringLiteral("table ip wg-quick-tarn0 {\n\tchain preraw {\n"
                                       "\t\ttype filter hook prerouting priority raw; policy accept;\n"
                                       "\t\tiifname != \"tarn0\" ip daddr 10.64.1.3 fib saddr type != local drop\n"
                                       "\t}\n}\n");
const QString preraw6 = QStringLiteral("table ip6 wg-quick-tarn0 {\n\tchain preraw {\n"
                                       "\t\ttype filter hook prerouting priority raw; policy accept;\n"
                                       "\t\tiifname != \"tarn0\" ip6 daddr fd00:64:1::3 fib saddr type != local drop\n"
                                       "\t}\n}\n");

// The baseline agrees with the configuration on each point, so a row that changes one field shows
// which check reads it. The block is off with the kill switch not asked for, which is why
// kill-switch comes out as skip and not pass.
Facts healthy()
{
    Facts facts;
    facts.tunnelUp = true;
    facts.ipv4 = Route { Route::Kind::device, QStringLiteral("tarn0") };
    facts.ipv6 = Route { Route::Kind::device, QStringLiteral("tarn0") };
    facts.resolvConfServers = { QStringLiteral("10.64.0.1") };
    // Pairs a server from resolv.conf with the route its packets take. The DNS check needs both: a
    // right address reached through the LAN still fails.
    facts.serverRoutes = { { QStringLiteral("10.64.0.1"), Route { Route::Kind::device, QStringLiteral("tarn0") } } };
    facts.lookup = Lookup::answered;
    facts.lookupName = QStringLiteral("check-1.leak-check.tarn.example");
    facts.block = Block::off;
    facts.interfaceAddresses = QStringList { QStringLiteral("10.64.1.3/32"), QStringLiteral("fd00:64:1::3/128") };
    facts.lanDropRules4 = preraw4;
    facts.lanDropRules6 = preraw6;
    return facts;
}

// Facts for a machine where resolv.conf names the local stub of systemd-resolved. The stub's
// address says nothing about where queries go next, so the server routes are emptied and the
// verdict has to come from the links.
Facts throughResolved(QList<ResolverLink> links)
{
    Facts facts = healthy();
    facts.resolvConfServers = { QStringLiteral("127.0.0.53") };
    facts.serverRoutes.clear();
    facts.resolvedLinks = std::move(links);
    return facts;
}

// The fields are link name, servers and domains. This link claims no domain, while the tunnel's
// has "~.", which in systemd-resolved routes lookups of all names to that link. parsesResolvectl
// expects these same two values from its sample text.
const ResolverLink lanLink { QStringLiteral("tvc"), { QStringLiteral("10.99.0.1") }, {} };
const ResolverLink tunnelLink { QStringLiteral("tarn0"), { QStringLiteral("10.64.0.1") }, { QStringLiteral("~.") } };

// "key=verdict" for every check, in order.
QStringList verdicts(const QList<Item> &items)
{
    QStringList out;
    for (const Item &item : items)
        out.append(item.key + u'=' + verdictName(item.verdict));
    return out;
}

} // namespace

// Qt Test runs the private slots. One with a matching _data slot runs once per row of that table,
// with QFETCH reading the row's columns by name and type.
class TestLeakCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // With the tunnel gone, the check names a server of its still in resolv.conf.
    void goneTunnelsDns_data()
    {
        QTest::addColumn<QStringList>("resolvConfServers");
        QTest::addColumn<QString>("detail");
        const QString notUp = QStringLiteral("The tunnel is not up.");
        QTest::newRow("the tunnel's server left behind")
            << QStringList { QStringLiteral("10.64.0.1") }
            << QStringLiteral("/etc/resolv.conf still names 10.64.0.1, the DNS of a tunnel that is gone.");
        // The tunnel's server is second here, so looking at the first entry alone would miss it.
        QTest::newRow("beside the LAN's")
            << QStringList { QStringLiteral("10.99.0.1"), QStringLiteral("10.64.0.1") }
            << QStringLiteral("/etc/resolv.conf still names 10.64.0.1, the DNS of a tunnel that is gone.");
        QTest::newRow("only the LAN's") << QStringList { QStringLiteral("10.99.0.1") } << notUp;
        QTest::newRow("none") << QStringList {} << notUp;
    }
    void goneTunnelsDns()
    {
        QFETCH(QStringList, resolvConfServers);
        QFETCH(QString, detail);
        // Only the servers are filled in. The expected texts rely on default facts meaning that
        // the tunnel is down.
        Facts facts;
        facts.resolvConfServers = resolvConfServers;
        const QList<Item> items = judge(parseTunnelPlan(QStringLiteral("tarn0"), configuration), facts);
        const auto dns = std::find_if(items.begin(), items.end(),
                                      [](const Item &item) { return item.key == QLatin1String("dns-servers"); });
        // Stops the test before the iterator is dereferenced, should judge() return no item with
        // that key.
        QVERIFY(dns != items.end());
        QCOMPARE(dns->verdict, Verdict::fail);
        QCOMPARE(dns->detail, detail);
    }

    // The facts variable is reused from row to row. Where it is not reset to healthy(), the row
    // builds on the change before it, so moving or inserting rows can alter what later ones test.
    void judges_data()
    {
        QTest::addColumn<Facts>("facts");
        QTest::addColumn<QStringList>("expected");
        // The order is that of judge()'s list, and the positions 0 to 5 are what with() and the
        // direct edits of expected[3] index.
        const QStringList allPass { "routes=pass",      "dns-servers=pass", "dns-lookup=pass",
                                    "kill-switch=skip", "addresses=pass",   "lan-drop=pass" };
        // Copies the all-pass list and swaps one verdict, keeping the key before the "=". with(1,
        // "fail") turns "dns-servers=pass" into "dns-servers=fail" and leaves the other five
        // alone.
        const auto with = [&](int at, const char *verdict) {
            QStringList expected = allPass;
            expected[at] = expected[at].section(u'=', 0, 0) + u'=' + QLatin1String(verdict);
            return expected;
        };

        QTest::newRow("a healthy tunnel") << healthy() << allPass;
        Facts facts = healthy();
        facts.ipv4 = Route { Route::Kind::device, QStringLiteral("tvc") };
        QTest::newRow("IPv4 leaves through the LAN") << facts << with(0, "fail");
        facts = healthy();
        // With no route, IPv6 traffic cannot leave at all, so this passes although it does not go
        // through the tunnel.
        facts.ipv6 = Route { Route::Kind::unreachable, {} };
        QTest::newRow("IPv6 has no route") << facts << allPass;
        facts = healthy();
        facts.ipv6 = Route { Route::Kind::device, QStringLiteral("tvc") };
        QTest::newRow("IPv6 leaves through the LAN") << facts << with(0, "fail");
        // IPv6 still points at tvc from the row above. The held block turns routes back to pass,
        // and the kill switch now has something to pass on.
        facts.block = Block::held;
        QStringList expected = allPass;
        expected[3] = QStringLiteral("kill-switch=pass");
        QTest::newRow("IPv6 on the LAN behind a held block") << facts << expected;
        facts = healthy();
        // A default Route stands for an answer that could not be understood. It must fail, unlike
        // unreachable, which is a known and harmless state.
        facts.ipv4 = Route {};
        QTest::newRow("a route that cannot be read") << facts << with(0, "fail");

        facts = healthy();
        facts.resolvConfServers.append(QStringLiteral("10.99.0.1"));
        QTest::newRow("resolv.conf also names the LAN's server") << facts << with(1, "fail");
        // The helper's guard rejects DNS outside the tunnel: a fallback there cannot leak.
        facts.dnsGuard = true;
        facts.serverRoutes.append(
            { QStringLiteral("10.99.0.1"), Route { Route::Kind::device, QStringLiteral("tvc") } });
        QTest::newRow("the LAN's server as a fallback, DNS guard held") << facts << allPass;
        // The LAN server and its route stay in place. The held block now excuses the fallback in
        // the guard's stead, and kill-switch turns to pass as well.
        facts.dnsGuard = false;
        facts.block = Block::held;
        expected = allPass;
        expected[3] = QStringLiteral("kill-switch=pass");
        QTest::newRow("the LAN's server as a fallback, block held") << facts << expected;
        facts = healthy();
        facts.resolvConfServers = { QStringLiteral("10.99.0.1") };
        QTest::newRow("resolv.conf rewritten behind the tunnel's back") << facts << with(1, "fail");
        facts.dnsGuard = true;
        QTest::newRow("resolv.conf rewritten, DNS guard held") << facts << with(1, "fail");
        facts = healthy();
        facts.dnsGuard = true;
        facts.serverRoutes = { { QStringLiteral("10.64.0.1"), Route { Route::Kind::device, QStringLiteral("tvc") } } };
        QTest::newRow("the tunnel's server routed through the LAN, DNS guard held") << facts << with(1, "fail");
        facts = healthy();
        facts.serverRoutes = { { QStringLiteral("10.64.0.1"), Route { Route::Kind::device, QStringLiteral("tvc") } } };
        QTest::newRow("the tunnel's server routed through the LAN") << facts << with(1, "fail");
        facts = healthy();
        // An empty list has no wrong server in it, so a check that merely looked for bad entries
        // would pass it.
        facts.resolvConfServers.clear();
        QTest::newRow("no server at all") << facts << with(1, "fail");

        QTest::newRow("systemd-resolved with ~. on the tunnel") << throughResolved({ lanLink, tunnelLink }) << allPass;
        // Two links now claim all names, so lookups may go to the LAN's server too, even though
        // the tunnel's own link is set up correctly.
        ResolverLink planted = lanLink;
        planted.domains = { QStringLiteral("~.") };
        QTest::newRow("another link with ~.") << throughResolved({ planted, tunnelLink }) << with(1, "fail");
        ResolverLink noCatchAll = tunnelLink;
        noCatchAll.domains.clear();
        QTest::newRow("the tunnel without ~.") << throughResolved({ lanLink, noCatchAll }) << with(1, "fail");
        ResolverLink otherServer = tunnelLink;
        otherServer.servers = { QStringLiteral("1.1.1.1") };
        QTest::newRow("the tunnel's link with another server")
            << throughResolved({ lanLink, otherServer }) << with(1, "fail");
        facts = throughResolved({ lanLink, tunnelLink });
        // No value means the links are unknown, which is different from an empty list. Since
        // resolv.conf names just the stub, nothing else can vouch for the DNS.
        facts.resolvedLinks.reset();
        QTest::newRow("a local resolver that does not answer") << facts << with(1, "fail");

        facts = healthy();
        facts.lookup = Lookup::noAnswer;
        QTest::newRow("nobody answered the lookup") << facts << with(2, "fail");
        // A reply that the name does not exist still proves that a resolver answered, which is
        // what this check asks.
        facts.lookup = Lookup::notFound;
        QTest::newRow("the lookup's name is unknown, but answered") << facts << allPass;

        facts = healthy();
        facts.block = Block::missing;
        QTest::newRow("the block was removed") << facts << with(3, "fail");
        // The same Block::off that is skipped in the healthy row fails once the kill switch is
        // meant to be on.
        facts = healthy();
        facts.killSwitchOn = true;
        QTest::newRow("kill switch on, no block") << facts << with(3, "fail");
        facts = healthy();
        // A status that could not be had counts as a failure, not as a skip: the block might be
        // gone.
        facts.block.reset();
        QTest::newRow("the helper did not answer") << facts << with(3, "fail");

        facts = healthy();
        facts.interfaceAddresses = QStringList { QStringLiteral("10.64.1.4/32"), QStringLiteral("fd00:64:1::3/128") };
        QTest::newRow("another address on the interface") << facts << with(4, "fail");
        facts.interfaceAddresses.reset();
        QTest::newRow("addresses that cannot be read") << facts << with(4, "fail");

        facts = healthy();
        // A null string is still a value: the rules were read and there were none, hence fail. The
        // "not root" row below resets the optional instead, meaning they could not be read, hence
        // skip.
        facts.lanDropRules6 = QString();
        QTest::newRow("no IPv6 drop table") << facts << with(5, "fail");
        facts = healthy();
        // " drop" with its leading space occurs once, at the end of the rule. Table, chain,
        // interface and address all stay right, so the check has to read the rule's own verdict.
        facts.lanDropRules4 = QString(preraw4).replace(QStringLiteral(" drop"), QStringLiteral(" accept"));
        QTest::newRow("a rule that accepts instead") << facts << with(5, "fail");
        facts = healthy();
        facts.lanDropRules4.reset();
        QTest::newRow("not root") << facts << with(5, "skip");

        facts = healthy();
        // The other facts stay healthy, yet five checks fail: without a tunnel their values count
        // for nothing. The kill switch is still skipped, as none was asked for.
        facts.tunnelUp = false;
        QTest::newRow("no tunnel") << facts << QStringList { "routes=fail",      "dns-servers=fail", "dns-lookup=fail",
                                                             "kill-switch=skip", "addresses=fail",   "lan-drop=fail" };
        // Lockdown calls for a block even without a tunnel, so Block::off now fails the kill
        // switch too.
        facts.lockdownOn = true;
        QTest::newRow("lockdown on, no tunnel, no block")
            << facts << QStringList { "routes=fail",      "dns-servers=fail", "dns-lookup=fail",
                                      "kill-switch=fail", "addresses=fail",   "lan-drop=fail" };
    }
    void judges()
    {
        QFETCH(Facts, facts);
        QFETCH(QStringList, expected);
        const QList<Item> items = judge(parseTunnelPlan(QStringLiteral("tarn0"), configuration), facts);
        QCOMPARE(verdicts(items), expected);
        // A skip does not spoil the overall result: the healthy row has kill-switch=skip and must
        // still count as passed. One fail is enough to turn it.
        QCOMPARE(allPassed(items), !expected.join(u' ').contains(QLatin1String("=fail")));
        // Each detail must be a single line with text in it, whatever the verdict. The key is
        // printed to show which item broke this.
        for (const Item &item : items)
            QVERIFY2(!item.detail.isEmpty() && !item.detail.contains(u'\n'), qPrintable(item.key));
    }

    void readsTheTunnelPlan()
    {
        const TunnelPlan plan = parseTunnelPlan(QStringLiteral("tarn0"), configuration);
        QCOMPARE(plan.addresses, (QStringList { "10.64.1.3/32", "fd00:64:1::3/128" }));
        QCOMPARE(plan.dnsServers, QStringList { "10.64.0.1" });
    }

    // A file outside the grammar is refused whole: no line of it is planned on.
    void plansNothingFromAFileOutsideTheGrammar_data()
    {
        QTest::addColumn<QString>("text");
        // PostUp is wg-quick's hook for running a command. The replaced text has to match the
        // configuration exactly, or the row would feed in the valid file and fail.
        QTest::newRow("a hook line")
            << QString(configuration).replace("DNS = 10.64.0.1\n", "DNS = 10.64.0.1\nPostUp = id\n");
        // Drops the first line, the "# TARN" comment. The grammar requires it although WireGuard's
        // tools would ignore it.
        QTest::newRow("no header") << configuration.section(u'\n', 1);
        QTest::newRow("Address and DNS only") << QStringLiteral("Address = 10.64.1.3/32\nDNS = 10.64.0.1\n");
        QTest::newRow("nothing") << QString();
    }
    void plansNothingFromAFileOutsideTheGrammar()
    {
        QFETCH(QString, text);
        const TunnelPlan plan = parseTunnelPlan(QStringLiteral("tarn0"), text);
        // The name comes from the caller, not from the file, so it survives a refusal.
        QCOMPARE(plan.interfaceName, QStringLiteral("tarn0"));
        QCOMPARE(plan.addresses, QStringList());
        QCOMPARE(plan.dnsServers, QStringList());
    }

    void parsesRoutes_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::addColumn<Route>("expected");
        QTest::newRow("through a device")
            << 0
            << QByteArray(
                   R"([{"dst":"198.51.100.1","dev":"tarn0","prefsrc":"10.64.1.3","flags":[],"uid":0,"cache":[]}])")
            << QString() << Route { Route::Kind::device, QStringLiteral("tarn0") };
        // The exit code is a failure, but the error text identifies a real answer. The last row,
        // with another code and message, must yield the unreadable Route instead.
        QTest::newRow("unreachable") << 2 << QByteArray() << QStringLiteral("RTNETLINK answers: Network is unreachable")
                                     << Route { Route::Kind::unreachable, {} };
        // Here the command succeeds and the type field alone tells that packets go nowhere, with
        // no device named.
        QTest::newRow("a blackhole route") << 0 << QByteArray(R"([{"type":"blackhole","dst":"2001:db8::1"}])")
                                           << QString() << Route { Route::Kind::unreachable, {} };
        // One address was asked about, so two entries are ambiguous. Neither device is picked.
        QTest::newRow("two answers") << 0 << QByteArray(R"([{"dev":"a"},{"dev":"b"}])") << QString() << Route {};
        QTest::newRow("a device name with a space") << 0 << QByteArray(R"([{"dev":"a b"}])") << QString() << Route {};
        QTest::newRow("not JSON") << 0 << QByteArray("dev tarn0") << QString() << Route {};
        QTest::newRow("another failure") << 1 << QByteArray() << QStringLiteral("Cannot open netlink socket")
                                         << Route {};
    }
    void parsesRoutes()
    {
        QFETCH(int, exitCode);
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(Route, expected);
        QCOMPARE(parseRouteGet(exitCode, json, error), expected);
    }

    void parsesResolvectl()
    {
        // The first text gives the servers and the second the domains, joined by link. Global
        // appears with both lists empty, so a line without values still makes an entry.
        const auto links
            = parseResolvectl(QStringLiteral("Global:\nLink 2 (tvc): 10.99.0.1\nLink 5 (tarn0): 10.64.0.1\n"),
                              QStringLiteral("Global:\nLink 2 (tvc):\nLink 5 (tarn0): ~.\n"));
        QVERIFY(links);
        QCOMPARE(*links, (QList<ResolverLink> { { QStringLiteral("Global"), {}, {} }, lanLink, tunnelLink }));
        QVERIFY(!parseResolvectl(QStringLiteral("Link 2 (tvc): 10.99.0.1\nsomething else\n"), QString()));
        // A control character in a server or a domain refuses the whole answer.
        QVERIFY(!parseResolvectl(QStringLiteral("Link 5 (tarn0):\v10.64.0.1\n"), QString()));
        QVERIFY(!parseResolvectl(QString(), QStringLiteral("Link 5 (tarn0): ~.\x1b[2J\n")));
    }

    void parsesResolvConf()
    {
        // Leading, repeated and trailing spaces are tolerated, and an invalid nameserver is
        // dropped on its own. That is laxer than parseResolvectl, where one odd line refuses
        // everything.
        QCOMPARE(parseResolvConfServers("# Generated\nnameserver 10.64.0.1\n  nameserver   fd00::1 \nsearch lan\n"
                                        "nameserver not-an-address\noptions edns0\n"),
                 (QStringList { "10.64.0.1", "fd00::1" }));
    }

    void parsesInterfaceAddresses()
    {
        const auto addresses = parseInterfaceAddresses(
            R"([{"ifindex":5,"ifname":"tarn0","addr_info":[{"family":"inet","local":"10.64.1.3","prefixlen":32},)"
            R"({"family":"inet6","local":"fd00:64:1::3","prefixlen":128},)"
            R"({"family":"inet6","local":"fe80::1d67:115c:a231:6fcb","prefixlen":64,"scope":"link"}]}])");
        QCOMPARE(addresses, (QStringList { "10.64.1.3/32", "fd00:64:1::3/128" }));
        // One malformed address refuses the whole answer, and an empty array is no answer either.
        // Both give no value, which judge() fails as addresses that cannot be read.
        QVERIFY(!parseInterfaceAddresses(R"([{"addr_info":[{"local":"x","prefixlen":32}]}])"));
        QVERIFY(!parseInterfaceAddresses("[]"));
    }
};

// Provides a main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLeakCheck)
#include "tst_leak_check.moc"
