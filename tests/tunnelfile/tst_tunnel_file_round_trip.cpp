// Every file the client writes, parsed by the helper's grammar: accepted,
// and holding the values the service sent, each as the file spells it.

#include "RegionFixture.h"
#include "TunnelConfigGrammar.h"
#include "WireGuardConfig.h"

#include <QTest>

#include <sys/socket.h>

using namespace tarn::helper;

namespace {

// Shared by all the rows. It is compared as text with the base64 field the parser fills, so a key
// that is respelt anywhere between writer and parser fails the test.
const QString privateKey = QStringLiteral("yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=");

// Spells an address with the helper's own addressText, so the comparisons below see the canonical
// form: FD00:0:0:0:0:0:0:2 comes out as fd00::2.
QString text(const IpAddress &address)
{
    return QString::fromStdString(addressText(address));
}

} // namespace

class TestTunnelFileRoundTrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void helperReadsWhatTheClientWrote_data();
    void helperReadsWhatTheClientWrote();
};

// The values of a row go in by position, in the order the columns are added here, and Qt Test
// checks the type of each. That is why the ports are written as qint64(...): a plain int would not
// match the column.
void TestTunnelFileRoundTrip::helperReadsWhatTheClientWrote_data()
{
    // What the service sent.
    QTest::addColumn<QString>("ipv4");
    QTest::addColumn<QString>("ipv6");
    QTest::addColumn<QString>("dns");
    QTest::addColumn<QString>("host");
    QTest::addColumn<qint64>("port");
    // What the helper must read: addresses in their one spelling, the host
    // as a name or an address.
    QTest::addColumn<QString>("readIpv6");
    QTest::addColumn<QStringList>("readDns");
    QTest::addColumn<QString>("readHost");
    QTest::addColumn<bool>("hostIsName");

    // The IPv4 value has no column of its own for what is read: address and prefix are put
    // together again and compared with this text, so an ipv4 value must already be in canonical
    // form.
    const QString v4 = QStringLiteral("10.64.0.7/32");
    // The readIpv6 column holds only the address, here fd00:64::7. The prefix is checked against
    // 128 for all rows, so each ipv6 value has to end in /128.
    const QString v6 = QStringLiteral("fd00:64::7/128");
    const QString name = QStringLiteral("sg-01.tarn.example");
    const QStringList tunnelDns { QStringLiteral("10.64.0.1") };
    QTest::newRow("typical") << v4 << v6 << "10.64.0.1" << name << qint64(51820) << "fd00:64::7" << tunnelDns << name
                             << true;
    QTest::newRow("blank DNS") << v4 << v6 << "" << name << qint64(51820) << "fd00:64::7" << QStringList { "1.1.1.1" }
                               << name << true;
    QTest::newRow("white-space DNS") << v4 << v6 << " \t\n " << name << qint64(51820) << "fd00:64::7"
                                     << QStringList { "1.1.1.1" } << name << true;
    // The spaces around the list and the line break at its end must not reach the file. Port 1 is
    // the lowest in the table, and the next row has 65535, the largest that fits in 16 bits.
    QTest::newRow("DNS with surrounding blanks")
        << v4 << v6 << "  1.1.1.1, 1.0.0.1 \n"
        << name << qint64(1) << "fd00:64::7" << QStringList { "1.1.1.1", "1.0.0.1" } << name << true;
    QTest::newRow("highest port") << v4 << v6 << "10.64.0.1" << name << qint64(65535) << "fd00:64::7" << tunnelDns
                                  << name << true;
    // A literal address must be held as an address and not as a name, hence the false at the end.
    // The DNS list mixes both families and keeps the order it was sent in.
    QTest::newRow("IPv4 endpoint, mixed DNS") << "10.0.0.2/32"
                                              << "fd00::2/128"
                                              << "1.1.1.1, 2606:4700::1111"
                                              << "203.0.113.9" << qint64(51820) << "fd00::2"
                                              << QStringList { "1.1.1.1", "2606:4700::1111" } << "203.0.113.9" << false;
    QTest::newRow("IPv6 endpoint") << "10.0.0.2/32"
                                   << "fd00::2/128"
                                   << ""
                                   << "2001:db8::1" << qint64(51820) << "fd00::2" << QStringList { "1.1.1.1" }
                                   << "2001:db8::1" << false;
    // Both the device address and the endpoint must come back shortened and in lower case:
    // 2001:DB8:0:0:0:0:0:1 is read as 2001:db8::1.
    QTest::newRow("IPv6 endpoint in capitals, spelt out")
        << "10.0.0.2/32"
        << "FD00:0:0:0:0:0:0:2/128"
        << "10.64.0.1"
        << "2001:DB8:0:0:0:0:0:1" << qint64(443) << "fd00::2" << tunnelDns << "2001:db8::1" << false;
    // Commas with and without a space after them separate the servers alike. The dot that ends the
    // host name is part of the name and must survive.
    QTest::newRow("four DNS addresses, uneven spacing")
        << "10.0.0.2/32"
        << "fd00::2/128"
        << "10.0.0.1,10.0.0.2, fd00::1,1.1.1.1"
        << "vpn.example." << qint64(51820) << "fd00::2" << QStringList { "10.0.0.1", "10.0.0.2", "fd00::1", "1.1.1.1" }
        << "vpn.example." << true;
    // A mapped address stays in the IPv6 family, with 128 as its prefix length, and keeps its
    // dotted tail when spelt.
    QTest::newRow("IPv4-mapped device address")
        << "10.0.0.2/32"
        << "::ffff:10.0.0.2/128"
        << " \n "
        << "localhost" << qint64(51820) << "::ffff:10.0.0.2" << QStringList { "1.1.1.1" } << "localhost" << true;
    QTest::newRow("shared address space")
        << "100.64.0.7/32" << v6 << "10.64.0.1" << name << qint64(51820) << "fd00:64::7" << tunnelDns << name << true;
    // Behind the block registration names the server's remembered address.
    QTest::newRow("remembered IPv4 address")
        << v4 << v6 << "10.64.0.1"
        << "10.99.0.1" << qint64(51820) << "fd00:64::7" << tunnelDns << "10.99.0.1" << false;
    QTest::newRow("remembered IPv6 address")
        << v4 << v6 << "10.64.0.1"
        << "2001:db8:99::1" << qint64(51820) << "fd00:64::7" << tunnelDns << "2001:db8:99::1" << false;
}

void TestTunnelFileRoundTrip::helperReadsWhatTheClientWrote()
{
    QFETCH(QString, ipv4);
    QFETCH(QString, ipv6);
    QFETCH(QString, dns);
    QFETCH(QString, host);
    QFETCH(qint64, port);
    QFETCH(QString, readIpv6);
    QFETCH(QStringList, readDns);
    QFETCH(QString, readHost);
    QFETCH(bool, hostIsName);

    VpnDevice device;
    device.ipv4Cidr = ipv4;
    device.ipv6Cidr = ipv6;
    VpnRegion region = testsupport::region(QStringLiteral("sg"), QStringLiteral("Singapore"), host);
    region.dnsServers = dns;
    region.endpointPort = port;
    // Asks the writer first whether it accepts the input. A row that the client itself would
    // refuse stops here, and is not mistaken for a disagreement between the two grammars.
    QCOMPARE(WireGuardConfig::problem(privateKey, device, region), std::nullopt);

    // The parser is handed a view into this array, so the array has to stay alive and unchanged
    // while parsing runs. It is also the reference for the byte comparison at the end.
    const QByteArray file = WireGuardConfig::text(privateKey, device, region);
    const auto parsed = parseTunnelConfig(std::string_view(file.constData(), std::size_t(file.size())));
    const auto *refusal = std::get_if<ConfigRefusal>(&parsed);
    // On a refusal the test ends here with the parser's reason, so the std::get below cannot
    // throw. The conditional keeps a null refusal from being dereferenced for the message.
    QVERIFY2(!refusal, refusal ? refusal->message().c_str() : "");
    const TunnelConfig &config = std::get<TunnelConfig>(parsed);

    QCOMPARE(QString::fromStdString(config.privateKey.base64), privateKey);
    QCOMPARE(QString::fromStdString(config.peerPublicKey.base64), testsupport::regionKey);
    // Checked before the two elements are indexed. The order matters too: IPv4 comes first, IPv6
    // second.
    QCOMPARE(config.addresses.size(), std::size_t(2));
    QCOMPARE(config.addresses[0].address.family, AF_INET);
    QCOMPARE(text(config.addresses[0].address) + u'/' + QString::number(config.addresses[0].prefixLength), ipv4);
    QCOMPARE(config.addresses[1].address.family, AF_INET6);
    QCOMPARE(text(config.addresses[1].address), readIpv6);
    QCOMPARE(config.addresses[1].prefixLength, 128);
    QStringList servers;
    for (const IpAddress &server : config.dns)
        servers.append(text(server));
    QCOMPARE(servers, readDns);
    // Tells the alternatives of the host apart, which the text comparison on the next line cannot
    // do: a name and an address may print the same.
    QCOMPARE(std::holds_alternative<HostName>(config.endpoint.host), hostIsName);
    QCOMPARE(QString::fromStdString(hostText(config.endpoint.host)), readHost);
    // Widened to the type of the column, so that a port cut down on its way through the file would
    // show as a different number.
    QCOMPARE(qint64(config.endpoint.port), port);

    // The writer's own values are what the helper reads, and its text is the
    // canonical one: rendered again, byte for byte the same.
    QVERIFY(config == std::get<TunnelConfig>(WireGuardConfig::values(privateKey, device, region)));
    QCOMPARE(QByteArray::fromStdString(renderTunnelConfig(config)), file);
}

QTEST_GUILESS_MAIN(TestTunnelFileRoundTrip)
#include "tst_tunnel_file_round_trip.moc"
