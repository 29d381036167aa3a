// The tunnel file's grammar as one table: every shape the helper takes and
// every one it refuses, by the key it names.

#include "TunnelConfigGrammar.h"
#include "WireGuardConfig.h"

#include <QTest>

#include <string>
#include <sys/socket.h>

using namespace tarn::helper;

namespace {

// Both keys are 44 base64 characters that decode to 32 bytes, the size of a WireGuard key. Rows
// that need a bad key cut or alter these instead of spelling out another.
const QByteArray privateKey = "yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=";
const QByteArray publicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// A valid file held line by line, so that a row can change one line and leave the rest good; a
// refusal then points at that change. The line fields carry no line feed, because text() adds it.
struct Lines {
    QByteArray header = "# TARN WireGuard configuration";
    QByteArray privateKeyLine = "PrivateKey = " + privateKey;
    QByteArray address = "Address = 10.64.0.2/32, fd00:64::2/128";
    QByteArray dns = "DNS = 1.1.1.1";
    QByteArray publicKeyLine = "PublicKey = " + publicKey;
    QByteArray endpoint = "Endpoint = de-01.tarn.example:51820";
    QByteArray allowedIps = "AllowedIPs = 0.0.0.0/0, ::/0";
    QByteArray keepalive = "PersistentKeepalive = 25";
    // The two extra fields may hold several lines, so each line in them must bring its own line
    // feed. Left empty, this one yields the empty line before [Peer].
    QByteArray interfaceExtra;
    QByteArray peerExtra;

    // The client writer's exact layout, with optional extra lines at the end of each section.
    QByteArray text() const
    {
        QByteArray out = header + "\n[Interface]\n" + privateKeyLine + "\n" + address + "\n" + dns + "\n"
            + interfaceExtra + "\n[Peer]\n" + publicKeyLine + "\n" + endpoint + "\n" + allowedIps + "\n" + keepalive
            + "\n" + peerExtra;
        return out;
    }
};

// Passes the size explicitly, so a NUL inside the text reaches the parser instead of ending it.
// The view owns nothing: the bytes must outlive the parse call.
std::string_view view(const QByteArray &bytes)
{
    return std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

} // namespace

// Qt Test pairs a slot with the slot of the same name plus _data: the latter fills a table and the
// former runs once per row. The last two slots have no table and run once.
class TestTunnelConfigGrammar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void grammar_data();
    void grammar();
    void deviceAddressesAsTheClientJudgesThem_data();
    void deviceAddressesAsTheClientJudgesThem();
    void canonicalRendering_data();
    void canonicalRendering();
    void parsedValues();
    void wgQuickFileCarriesRootsChoices();
};

void TestTunnelConfigGrammar::grammar_data()
{
    QTest::addColumn<QByteArray>("text");
    // Empty: accepted. Otherwise the subject the refusal must name.
    QTest::addColumn<QString>("refusedSubject");

    // Renders the text at once, so the temporary Lines passed in need not outlive the call. A
    // subject of {} becomes an empty QString, which grammar() reads as "must be accepted".
    const auto row = [](const char *name, const Lines &lines, const QString &subject) {
        QTest::newRow(name) << lines.text() << subject;
    };
    // Starts from a fresh valid Lines on each call, so no change leaks from one row into the next.
    const auto with = [](auto change) {
        Lines lines;
        change(lines);
        return lines;
    };

    // Accepted shapes.
    row("as the client writes it", Lines(), {});
    row("prefix with leading zero", with([](Lines &l) { l.address = "Address = 10.64.0.2/032, fd00::2/128"; }), {});
    row("DNS list with spaces", with([](Lines &l) { l.dns = "DNS = 10.64.0.1 ,  2001:db8::53,9.9.9.9"; }), {});
    row("four DNS servers", with([](Lines &l) { l.dns = "DNS = 10.64.0.1, 10.64.0.2, fd00::1, fd00::2"; }), {});
    // Port 1 here and 65535 in the next row are the accepted ends of the range; 0 and 65536 are
    // refused below.
    row("endpoint IPv4", with([](Lines &l) { l.endpoint = "Endpoint = 203.0.113.7:1"; }), {});
    // Without brackets the last colon splits host from port: 2001:db8::7 and 65535.
    row("endpoint IPv6 as written, no brackets", with([](Lines &l) { l.endpoint = "Endpoint = 2001:db8::7:65535"; }),
        {});
    row("endpoint IPv6 in brackets", with([](Lines &l) { l.endpoint = "Endpoint = [2001:db8::7]:51820"; }), {});
    QTest::newRow("no empty line before [Peer]")
        << QByteArray(Lines().text()).replace("\n\n[Peer]", "\n[Peer]") << QString();
    // Leaves three empty lines before [Peer] where the usual layout has one.
    QTest::newRow("extra empty lines") << QByteArray(Lines().text()).replace("\n[Peer]", "\n\n\n[Peer]") << QString();
    // Order is free within a section. The row also covers a one-label host name and a [Peer] that
    // directly follows the last interface key.
    QTest::newRow("keys in another order") << QByteArray(
        "# TARN WireGuard configuration\n[Interface]\nDNS = 1.1.1.1\nAddress = 10.64.0.2/32, fd00::2/128\n"
        "PrivateKey = "
        + privateKey
        + "\n[Peer]\nPersistentKeepalive = 25\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = "
          "h:1\nPublicKey = "
        + publicKey + "\n") << QString();

    // Hooks and every other wg-quick or wg key.
    for (const char *key : { "PreUp", "PostUp", "PreDown", "PostDown", "SaveConfig", "Table", "FwMark", "ListenPort",
                             "MTU", "PresharedKey" }) {
        // The subject is the key itself, so the refusal must come from the name and not from the
        // value "true". FwMark is refused here although renderWgQuickFile() writes it: the mark is
        // not the incoming file's to set.
        Lines lines;
        lines.interfaceExtra = QByteArray(key) + " = true\n";
        QTest::newRow(qPrintable(QStringLiteral("%1 in [Interface]").arg(QLatin1String(key))))
            << lines.text() << QString::fromLatin1(key);
    }
    row("PostUp in [Peer]", with([](Lines &l) { l.peerExtra = "PostUp = touch /tmp/x\n"; }), "PostUp");
    // The subject keeps the spelling found in the file, so it is "preup" and not "PreUp".
    row("hook in lower case", with([](Lines &l) { l.interfaceExtra = "preup = id\n"; }), "preup");
    // Even when the " = " separator is malformed, the refusal names the key alone, without the
    // equals sign; the next row shows the same for a tab.
    row("hook without spaces", with([](Lines &l) { l.interfaceExtra = "PreUp=id\n"; }), "PreUp");
    row("key with a tab", with([](Lines &l) { l.interfaceExtra = "PreUp\t= id\n"; }), "PreUp");
    // A known key in the wrong section is refused just like an unknown one.
    row("PrivateKey in [Peer]", with([](Lines &l) { l.peerExtra = "PrivateKey = " + privateKey + "\n"; }),
        "PrivateKey");
    row("Endpoint in [Interface]", with([](Lines &l) { l.interfaceExtra = "Endpoint = h:1\n"; }), "Endpoint");

    // Repeats.
    row("repeated key", with([](Lines &l) { l.interfaceExtra = "DNS = 9.9.9.9\n"; }), "DNS");
    // A repeat is refused even when its value is identical to the first.
    row("repeated AllowedIPs", with([](Lines &l) { l.peerExtra = "AllowedIPs = 0.0.0.0/0, ::/0\n"; }), "AllowedIPs");
    row("repeated [Interface]", with([](Lines &l) { l.peerExtra = "[Interface]\n"; }), "[Interface]");
    row("second [Peer]", with([](Lines &l) { l.peerExtra = "[Peer]\nPublicKey = " + publicKey + "\n"; }), "[Peer]");
    row("unknown section", with([](Lines &l) { l.peerExtra = "[Extra]\n"; }), "line 12");

    // Bytes outside the grammar, named by the key of their line.
    row("CR at a line end", with([](Lines &l) { l.dns = "DNS = 1.1.1.1\r"; }), "DNS");
    row("NUL in a value", with([](Lines &l) { l.dns = QByteArray("DNS = 1.1.1.1\0PostUp = id", 26); }), "DNS");
    row("tab in a value", with([](Lines &l) { l.dns = "DNS = 1.1.1.1\t"; }), "DNS");
    // A hex escape takes every hex digit that follows it, so the character after it matters: here
    // "[" ends \x1b, and ":" and "." do the same in the next two rows.
    row("escape in a value", with([](Lines &l) { l.endpoint = "Endpoint = h\x1b[2J:1"; }), "Endpoint");
    row("DEL in a value", with([](Lines &l) { l.endpoint = "Endpoint = h\x7f:1"; }), "Endpoint");
    row("non-ASCII host", with([](Lines &l) { l.endpoint = "Endpoint = h\xc3\xa9.example:1"; }), "Endpoint");
    // Empty lines are accepted elsewhere, so the added 8192 line feeds leave the size as the
    // reason for refusal. Faults of the whole text are named "configuration", not by key or line.
    QTest::newRow("over 8 KiB") << Lines().text() + QByteArray(8192, '\n') << QStringLiteral("configuration");
    // The last line must end in a line feed too; chopped(1) removes only that byte.
    QTest::newRow("no final line feed") << Lines().text().chopped(1) << QStringLiteral("configuration");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("configuration");

    // A key smuggled inside a value.
    row("hook after a DNS value", with([](Lines &l) { l.dns = "DNS = 1.1.1.1 PostUp = id"; }), "DNS");
    // The comma makes "PostUp = id" a DNS list item of its own, which must fail as an address.
    row("hook after a comma", with([](Lines &l) { l.dns = "DNS = 1.1.1.1, PostUp = id"; }), "DNS");
    row("hook in a comment", with([](Lines &l) { l.dns = "DNS = 1.1.1.1 # PostUp = id"; }), "DNS");
    row("hook in the endpoint", with([](Lines &l) { l.endpoint = "Endpoint = h:1 PostUp = id"; }), "Endpoint");
    row("hook in the key", with([](Lines &l) { l.privateKeyLine = "PrivateKey = PostUp = id"; }), "PrivateKey");
    row("shell in a host name", with([](Lines &l) { l.endpoint = "Endpoint = $(id).example:1"; }), "Endpoint");
    row("comment line", with([](Lines &l) { l.interfaceExtra = "# PostUp = id\n"; }), "line 6");

    // Values outside their grammar.
    row("header changed", with([](Lines &l) { l.header = "# TARN WireGuard configuration "; }), "line 1");
    // The kill switch is the request's argument: no header claims it.
    row("a header that claims the kill switch",
        with([](Lines &l) { l.header = "# TARN Kill Switch: armed (strict full-tunnel routing)"; }), "line 1");
    row("no header", with([](Lines &l) { l.header = "[Interface]"; }), "line 1");
    row("short key", with([](Lines &l) { l.privateKeyLine = "PrivateKey = " + privateKey.mid(1); }), "PrivateKey");
    // 43 base64 characters carry 258 bits for a 256-bit key, so the last two bits must be zero.
    // The key ends in "g" (100000); "h" (100001) sets one of them, giving a second spelling of the
    // same 32 bytes, which is refused.
    row("key with padding bits set",
        with([](Lines &l) { l.publicKeyLine = "PublicKey = " + publicKey.chopped(2) + "h="; }), "PublicKey");
    row("one address", with([](Lines &l) { l.address = "Address = 10.64.0.2/32"; }), "Address");
    row("three addresses", with([](Lines &l) { l.address = "Address = 10.0.0.1/32, 10.0.0.2/32, ::1/128"; }),
        "Address");
    row("prefix too long", with([](Lines &l) { l.address = "Address = 10.64.0.2/33, fd00::2/128"; }), "Address");
    row("octet with leading zero", with([](Lines &l) { l.address = "Address = 10.064.0.2/32, fd00::2/128"; }),
        "Address");
    // A trailing comma leaves an empty last item, which is refused and not skipped.
    row("empty DNS item", with([](Lines &l) { l.dns = "DNS = 1.1.1.1,"; }), "DNS");
    // The client's limits: two host addresses, IPv4 first; at most four DNS addresses, no names.
    row("IPv6 first in Address", with([](Lines &l) { l.address = "Address = fd00::2/128, 10.64.0.2/32"; }), "Address");
    row("IPv4 network", with([](Lines &l) { l.address = "Address = 10.64.0.0/24, fd00::2/128"; }), "Address");
    row("IPv6 network", with([](Lines &l) { l.address = "Address = 10.64.0.2/32, fd00::/64"; }), "Address");
    row("two IPv4 addresses", with([](Lines &l) { l.address = "Address = 10.64.0.2/32, 10.64.0.3/32"; }), "Address");
    row("DNS host name only", with([](Lines &l) { l.dns = "DNS = dns.tarn.example"; }), "DNS");
    row("DNS name among addresses", with([](Lines &l) { l.dns = "DNS = 10.64.0.1, corp.example"; }), "DNS");
    row("five DNS servers", with([](Lines &l) { l.dns = "DNS = 10.0.0.1, 10.0.0.2, 10.0.0.3, 10.0.0.4, 10.0.0.5"; }),
        "DNS");
    row("port 0", with([](Lines &l) { l.endpoint = "Endpoint = h:0"; }), "Endpoint");
    row("port too large", with([](Lines &l) { l.endpoint = "Endpoint = h:65536"; }), "Endpoint");
    row("no port", with([](Lines &l) { l.endpoint = "Endpoint = h"; }), "Endpoint");
    row("narrower AllowedIPs", with([](Lines &l) { l.allowedIps = "AllowedIPs = 10.0.0.0/8"; }), "AllowedIPs");
    row("other keepalive", with([](Lines &l) { l.keepalive = "PersistentKeepalive = 0"; }), "PersistentKeepalive");
    // The emptied line remains as an empty line, which the grammar allows, so the refusal is for
    // the absent key and names it.
    row("missing DNS", with([](Lines &l) { l.dns = ""; }), "DNS");
    row("space before the key", with([](Lines &l) { l.dns = " DNS = 1.1.1.1"; }), "line 5");
    row("value with a trailing space", with([](Lines &l) { l.dns = "DNS = 1.1.1.1 "; }), "DNS");
    // The separator has exactly one space after the equals sign; a second one counts as part of
    // the value.
    row("value with a leading space", with([](Lines &l) { l.dns = "DNS =  1.1.1.1"; }), "DNS");
    row("empty value", with([](Lines &l) { l.dns = "DNS = "; }), "DNS");
}

void TestTunnelConfigGrammar::grammar()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, refusedSubject);
    // The result is a variant holding either a TunnelConfig or a ConfigRefusal. The checks below
    // return from the test on failure, so std::get is reached only when the config is there.
    const auto parsed = parseTunnelConfig(view(text));
    if (refusedSubject.isEmpty()) {
        const auto *refusal = std::get_if<ConfigRefusal>(&parsed);
        // The conditional guards the null pointer, since the message argument may be evaluated
        // even when the check passes.
        QVERIFY2(!refusal, refusal ? refusal->message().c_str() : "");
        // Round trip: render, parse, render again gives the same text and value.
        const TunnelConfig &config = std::get<TunnelConfig>(parsed);
        // Compares with the first rendering and not with the input, because accepted input may be
        // spelled differently: "/032" is rendered as "/32".
        const std::string rendered = renderTunnelConfig(config);
        const auto reparsed = parseTunnelConfig(rendered);
        QVERIFY(std::holds_alternative<TunnelConfig>(reparsed));
        QVERIFY(std::get<TunnelConfig>(reparsed) == config);
        QCOMPARE(renderTunnelConfig(std::get<TunnelConfig>(reparsed)), rendered);
    } else {
        const auto *refusal = std::get_if<ConfigRefusal>(&parsed);
        QVERIFY2(refusal, "accepted");
        QCOMPARE(QString::fromStdString(refusal->subject), refusedSubject);
        // One printable line, so the client can show it as it is.
        const std::string message = refusal->message();
        // The range also rules out line feeds. Bytes of 0x80 and above fail whether char is signed
        // (negative, below 0x20) or unsigned (above 0x7e).
        QVERIFY(std::all_of(message.begin(), message.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
    }
}

// Whatever the client refuses to write as the device's address, the helper
// refuses to read: each row is judged by both.
void TestTunnelConfigGrammar::deviceAddressesAsTheClientJudgesThem_data()
{
    QTest::addColumn<QString>("ipv4");
    QTest::addColumn<QString>("ipv6");
    QTest::addColumn<bool>("accepted");
    const QString v4 = QStringLiteral("10.64.0.2/32");
    const QString v6 = QStringLiteral("fd00:64::2/128");
    QTest::newRow("the device's own") << v4 << v6 << true;
    QTest::newRow("shared address space") << "100.64.0.7/32" << v6 << true;
    // An IPv4-mapped address is judged by the IPv4 address inside it: a private one passes, while
    // the mapped loopback, multicast, broadcast and link-local rows at the end fail.
    QTest::newRow("IPv4-mapped private") << v4 << "::ffff:10.0.0.1/128" << true;
    QTest::newRow("0.0.0.0 and ff02::1") << "0.0.0.0/32"
                                         << "ff02::1/128" << false;
    QTest::newRow("IPv4 unspecified") << "0.0.0.0/32" << v6 << false;
    QTest::newRow("IPv4 loopback") << "127.0.0.1/32" << v6 << false;
    QTest::newRow("IPv4 loopback, end of the range") << "127.255.255.254/32" << v6 << false;
    QTest::newRow("IPv4 link-local") << "169.254.10.1/32" << v6 << false;
    QTest::newRow("IPv4 multicast") << "224.0.0.1/32" << v6 << false;
    QTest::newRow("IPv4 multicast, end of the range") << "239.255.255.255/32" << v6 << false;
    QTest::newRow("IPv4 broadcast") << "255.255.255.255/32" << v6 << false;
    QTest::newRow("IPv6 unspecified") << v4 << "::/128" << false;
    QTest::newRow("IPv6 loopback") << v4 << "::1/128" << false;
    QTest::newRow("IPv6 loopback written as IPv4") << v4 << "::0.0.0.1/128" << false;
    QTest::newRow("IPv6 link-local") << v4 << "fe80::1/128" << false;
    // fe80::/10 fixes only the first ten bits, so the range runs from fe80 to febf.
    QTest::newRow("IPv6 link-local, end of the range") << v4 << "febf::1/128" << false;
    QTest::newRow("IPv6 interface-local multicast") << v4 << "ff01::1/128" << false;
    QTest::newRow("IPv6 multicast") << v4 << "ff0e::1/128" << false;
    QTest::newRow("IPv4-mapped loopback") << v4 << "::ffff:127.0.0.1/128" << false;
    QTest::newRow("IPv4-mapped multicast") << v4 << "::ffff:224.0.0.251/128" << false;
    QTest::newRow("IPv4-mapped broadcast") << v4 << "::ffff:255.255.255.255/128" << false;
    QTest::newRow("IPv4-mapped link-local") << v4 << "::ffff:169.254.0.1/128" << false;
}

void TestTunnelConfigGrammar::deviceAddressesAsTheClientJudgesThem()
{
    QFETCH(QString, ipv4);
    QFETCH(QString, ipv6);
    QFETCH(bool, accepted);

    // The key, host, port and DNS server are all acceptable values, so the client's verdict
    // depends on the two addresses alone.
    VpnDevice device;
    device.ipv4Cidr = ipv4;
    device.ipv6Cidr = ipv6;
    VpnRegion region;
    region.endpointHost = QStringLiteral("de-01.tarn.example");
    region.endpointPort = 51820;
    region.publicKey = QString::fromLatin1(publicKey);
    region.dnsServers = QStringLiteral("1.1.1.1");
    const std::optional<QString> clientProblem
        = WireGuardConfig::problem(QString::fromLatin1(privateKey), device, region);
    // problem() returns an empty optional when it has no objection, hence the negation. Both sides
    // are checked against the same column, so a rule changed on one side alone fails here.
    QCOMPARE(!clientProblem.has_value(), accepted);

    Lines lines;
    lines.address = "Address = " + ipv4.toLatin1() + ", " + ipv6.toLatin1();
    // The temporary text is gone after this statement, yet the result is read below, so it must
    // own its strings and not point into the input.
    const auto parsed = parseTunnelConfig(view(lines.text()));
    const auto *refusal = std::get_if<ConfigRefusal>(&parsed);
    QCOMPARE(refusal == nullptr, accepted);
    if (refusal)
        QCOMPARE(QString::fromStdString(refusal->subject), QStringLiteral("Address"));
}

void TestTunnelConfigGrammar::canonicalRendering_data()
{
    QTest::addColumn<QByteArray>("changedLine");
    QTest::addColumn<QByteArray>("renderedLine");
    // The columns are QByteArray, and a bare literal would be streamed as a QString, so each value
    // is wrapped explicitly.
    QTest::newRow("IPv6 endpoint gets brackets")
        << QByteArray("Endpoint = 2001:DB8:0::7:51820") << QByteArray("Endpoint = [2001:db8::7]:51820");
    QTest::newRow("prefix without leading zero")
        << QByteArray("Address = 10.64.0.2/032, FD00::2/128") << QByteArray("Address = 10.64.0.2/32, fd00::2/128");
    QTest::newRow("DNS spacing") << QByteArray("DNS = 10.64.0.1 ,FD00::53") << QByteArray("DNS = 10.64.0.1, fd00::53");
}

// Puts the changed line in place of the one with the same key, then looks for the expected
// spelling in the rendered file.
void TestTunnelConfigGrammar::canonicalRendering()
{
    QFETCH(QByteArray, changedLine);
    QFETCH(QByteArray, renderedLine);
    const QByteArray key = changedLine.left(changedLine.indexOf(' '));
    QByteArray text = Lines().text();
    // The leading line feed ties the match to the start of a line, and + 1 steps over it. The key
    // must exist in the default text: a failed search gives -1, so start would be 0 and the header
    // would be overwritten.
    const qsizetype start = text.indexOf("\n" + key + " = ") + 1;
    text.replace(start, text.indexOf('\n', start) - start, changedLine);
    const auto parsed = parseTunnelConfig(view(text));
    QVERIFY(std::holds_alternative<TunnelConfig>(parsed));
    const QByteArray rendered = QByteArray::fromStdString(renderTunnelConfig(std::get<TunnelConfig>(parsed)));
    // The line feeds on both sides demand a whole line, so a longer line that merely contains the
    // expected text does not pass.
    QVERIFY2(rendered.contains("\n" + renderedLine + "\n"), rendered.constData());
}

void TestTunnelConfigGrammar::parsedValues()
{
    Lines lines;
    const auto parsed = parseTunnelConfig(view(lines.text()));
    QVERIFY(std::holds_alternative<TunnelConfig>(parsed));
    const TunnelConfig &config = std::get<TunnelConfig>(parsed);
    QCOMPARE(QByteArray::fromStdString(config.privateKey.base64), privateKey);
    QCOMPARE(QByteArray::fromStdString(config.peerPublicKey.base64), publicKey);
    QCOMPARE(config.addresses.size(), std::size_t(2));
    QCOMPARE(config.addresses[0].prefixLength, 32);
    QCOMPARE(config.endpoint.port, std::uint16_t(51820));
    // std::get throws if the host is held as anything but a HostName, so this also shows that
    // parsing keeps the name and does not resolve it.
    QCOMPARE(std::get<HostName>(config.endpoint.host).text, std::string("de-01.tarn.example"));
    // The client's own file comes back byte for byte.
    QCOMPARE(QByteArray::fromStdString(renderTunnelConfig(config)), lines.text());
}

// Root's own file: the endpoint as the address root resolved, the mark fixed,
// and nothing else changed.
void TestTunnelConfigGrammar::wgQuickFileCarriesRootsChoices()
{
    const auto parsed = parseTunnelConfig(view(Lines().text()));
    QVERIFY(std::holds_alternative<TunnelConfig>(parsed));
    const TunnelConfig &config = std::get<TunnelConfig>(parsed);
    // The 16 bytes below are 2001:db8::7 in network order: 20 01 0d b8, eleven zeros, then 7.
    IpAddress v6 { AF_INET6, {} };
    v6.bytes = { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7 };
    // The mark, 51821, differs from the endpoint port, 51820, so swapping the two would show up in
    // the checks below.
    const QByteArray file = QByteArray::fromStdString(renderWgQuickFile(config, { v6, 51821 }));
    QVERIFY2(file.contains("\nEndpoint = [2001:db8::7]:51820\n"), file.constData());
    QVERIFY2(file.contains("\nFwMark = 51821\n"), file.constData());
    // The name must be gone entirely, so that nothing reading this file has to resolve it again.
    QVERIFY(!file.contains("tarn.example"));
    QByteArray withoutChoices = file;
    // Undoes the two intended changes, dropping the mark's line and putting the host name back, so
    // that the comparison with the client's text exposes any other difference.
    withoutChoices.replace("FwMark = 51821\n", "").replace("[2001:db8::7]", "de-01.tarn.example");
    QCOMPARE(withoutChoices, Lines().text());
}

// Runs without a GUI, so no display is needed. The .moc include must come after the class, since
// the generated code needs its full definition.
QTEST_GUILESS_MAIN(TestTunnelConfigGrammar)
#include "tst_tunnel_config_grammar.moc"
