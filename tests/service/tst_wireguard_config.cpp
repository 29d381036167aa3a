/*
 * Checks how the WireGuard file is composed, which values are refused and how the file lands on
 * disk. text() builds the content, problem() names what is wrong with a key, device and region or
 * returns nothing, and write() puts the text under a home folder. The tests start from one good
 * key, device and region and change fields of copies, so a failure points at the changed value.
 * Refused input must give the same message from problem() and from the exceptions of text() and
 * write(). Tests that write use a temporary home of their own and need no order between them.
 */
#include "RegionFixture.h"
#include "TarnApiError.h"
#include "WireGuardConfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <sys/stat.h>

namespace {

const QString privateKey = QStringLiteral("yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=");

// Returns a new object each time, so a test can change its fields without touching another test's
// data.
VpnDevice device()
{
    VpnDevice d;
    d.id = QStringLiteral("dev_1");
    d.ipv4Cidr = QStringLiteral("10.64.0.7/32");
    d.ipv6Cidr = QStringLiteral("fd00:64::7/128");
    return d;
}

// Shared by the tests, which copy it before they change a field. The fixture's port is 51820, as
// the IPv6 endpoint test relies on.
const VpnRegion singapore
    = testsupport::region(QStringLiteral("sg"), QStringLiteral("Singapore"), QStringLiteral("sg-01.tarn.example"));

// Returns -1 when the path cannot be examined, a value no mode can equal.
int modeOf(const QString &path)
{
    struct stat status {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    // The mask drops the file type and keeps the permissions with the set-user-ID, set-group-ID
    // and sticky bits: 0100600 becomes 0600.
    return static_cast<int>(status.st_mode & 07777);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Turns the outcome of an action into a string to compare: the description of a ConfigWriteFailed
// error, "wrong kind" for another kind of TarnApiError, and an empty string when nothing is
// thrown. Other exceptions pass through.
QString failureOf(const std::function<void()> &action)
{
    try {
        action();
    } catch (const TarnApiError &error) {
        return error.kind() == TarnApiError::Kind::ConfigWriteFailed ? error.description()
                                                                     : QStringLiteral("wrong kind");
    }
    return {};
}

} // namespace

class TestWireGuardConfig : public QObject
{
    Q_OBJECT

private slots:
    void text_data()
    {
        QTest::addColumn<QString>("dns");
        // QFETCH asks for the exact column type, so the rows write qint64(51820); a plain int
        // would not match.
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QByteArray>("firstLine");
        QTest::addColumn<QByteArray>("dnsLine");
        QTest::addColumn<QByteArray>("endpointLine");

        // The kill switch is the helper's argument: the file never says it.
        const QByteArray plain = "# TARN WireGuard configuration";
        QTest::newRow("typical") << "10.64.0.1" << qint64(51820) << plain << QByteArray("DNS = 10.64.0.1")
                                 << QByteArray("Endpoint = sg-01.tarn.example:51820");
        QTest::newRow("blank DNS") << "" << qint64(51820) << plain << QByteArray("DNS = 1.1.1.1")
                                   << QByteArray("Endpoint = sg-01.tarn.example:51820");
        // White space alone counts as blank and gives the same default DNS line as an empty
        // string.
        QTest::newRow("white-space DNS") << " \t\n " << qint64(51820) << plain << QByteArray("DNS = 1.1.1.1")
                                         << QByteArray("Endpoint = sg-01.tarn.example:51820");
        QTest::newRow("DNS with surrounding blanks") << "  1.1.1.1, 1.0.0.1 \n"
                                                     << qint64(1) << plain << QByteArray("DNS = 1.1.1.1, 1.0.0.1")
                                                     << QByteArray("Endpoint = sg-01.tarn.example:1");
        QTest::newRow("highest port, no grouping")
            << "10.64.0.1" << qint64(65535) << plain << QByteArray("DNS = 10.64.0.1")
            << QByteArray("Endpoint = sg-01.tarn.example:65535");
        // In the helper's one spelling: spaced lists, IPv6 in brackets.
        QTest::newRow("DNS list spaced evenly") << "10.0.0.1,10.0.0.2, fd00::1,1.1.1.1" << qint64(51820) << plain
                                                << QByteArray("DNS = 10.0.0.1, 10.0.0.2, fd00::1, 1.1.1.1")
                                                << QByteArray("Endpoint = sg-01.tarn.example:51820");
    }

    void text()
    {
        QFETCH(QString, dns);
        QFETCH(qint64, port);
        QFETCH(QByteArray, firstLine);
        QFETCH(QByteArray, dnsLine);
        QFETCH(QByteArray, endpointLine);

        VpnRegion r = singapore;
        r.dnsServers = dns;
        r.endpointPort = port;
        // The whole file is compared byte by byte, so the order of the keys, the blank line before
        // [Peer] and the final line feed are all fixed here. A change to text() has to be matched
        // in this string.
        const QByteArray expected = firstLine + "\n[Interface]\nPrivateKey = " + privateKey.toLatin1()
            + "\nAddress = 10.64.0.7/32, fd00:64::7/128\n" + dnsLine
            + "\n\n[Peer]\nPublicKey = " + testsupport::regionKey.toLatin1() + "\n" + endpointLine
            + "\nAllowedIPs = 0.0.0.0/0, ::/0\nPersistentKeepalive = 25\n";
        QCOMPARE(WireGuardConfig::text(privateKey, device(), r), expected);
    }

    void elevenLines()
    {
        const QList<QByteArray> lines = WireGuardConfig::text(privateKey, device(), singapore).split('\n');
        QCOMPARE(lines.size(), 12); // eleven lines and what follows the last line feed
        QCOMPARE(lines.last(), QByteArray());
        QCOMPARE(lines.first(), QByteArray("# TARN WireGuard configuration"));
        QCOMPARE(lines.count(QByteArray()), 2); // line 6 and the end
    }

    void ipv6EndpointInBrackets()
    {
        VpnRegion r = singapore;
        r.endpointHost = QStringLiteral("2001:DB8::1");
        // Without brackets the last group of the address and the port could not be told apart. The
        // host is also lowered to 2001:db8::1, and the line feeds on both sides make this a match
        // of the full line.
        QVERIFY(WireGuardConfig::text(privateKey, device(), r).contains("\nEndpoint = [2001:db8::1]:51820\n"));
    }

    void path()
    {
        QCOMPARE(WireGuardConfig::path(QStringLiteral("/home/someone")),
                 QStringLiteral("/home/someone/.config/tarn/wg0.conf"));
    }

    void acceptsServiceValues_data()
    {
        QTest::addColumn<QString>("ipv4");
        QTest::addColumn<QString>("ipv6");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("dns");

        QTest::newRow("typical") << "10.64.0.7/32"
                                 << "fd00:64::7/128"
                                 << "sg-01.tarn.example"
                                 << "10.64.0.1";
        QTest::newRow("IPv4 endpoint") << "10.0.0.2/32"
                                       << "fd00::2/128"
                                       << "203.0.113.9"
                                       << "1.1.1.1, 2606:4700::1111";
        QTest::newRow("IPv6 endpoint") << "10.0.0.2/32"
                                       << "fd00::2/128"
                                       << "2001:db8::1"
                                       << "";
        // A trailing dot marks a fully qualified name and is allowed. The list mixes commas with
        // and without a space, which text() evens out.
        QTest::newRow("four DNS addresses") << "10.0.0.2/32"
                                            << "fd00::2/128"
                                            << "vpn.example."
                                            << "10.0.0.1,10.0.0.2, fd00::1,1.1.1.1";
        QTest::newRow("blank DNS") << "10.0.0.2/32"
                                   << "::ffff:10.0.0.2/128"
                                   << "localhost"
                                   << " \n ";
    }

    void acceptsServiceValues()
    {
        QFETCH(QString, ipv4);
        QFETCH(QString, ipv6);
        QFETCH(QString, host);
        QFETCH(QString, dns);
        VpnDevice d = device();
        d.ipv4Cidr = ipv4;
        d.ipv6Cidr = ipv6;
        VpnRegion r = singapore;
        r.endpointHost = host;
        r.dnsServers = dns;
        QCOMPARE(WireGuardConfig::problem(privateKey, d, r), std::nullopt);
    }

    // Values that would change what wg-quick (run as root) does with the file.
    void refusesUnsafeValues_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("reason");

        const QString address
            = QStringLiteral("The service sent an invalid device address for the WireGuard configuration.");
        const QString host
            = QStringLiteral("The service sent an invalid endpoint host for the WireGuard configuration.");
        const QString port
            = QStringLiteral("The service sent an invalid endpoint port for the WireGuard configuration.");
        const QString key
            = QStringLiteral("The service sent an invalid server public key for the WireGuard configuration.");
        const QString dns = QStringLiteral("The service sent an invalid DNS setting for the WireGuard configuration.");
        const QString ownKey
            = QStringLiteral("The service sent an invalid private key for the WireGuard configuration.");

        // wg-quick reads the file line by line and runs PostUp as a shell command, so a line feed
        // inside a value could add a command to the file.
        QTest::newRow("PostUp in the address") << "ipv4"
                                               << "10.0.0.2/32\nPostUp = touch /tmp/owned" << address;
        // A pattern that ends in $ also matches before a final line feed, so this row catches a
        // check that is not anchored to the real end.
        QTest::newRow("address with trailing line feed") << "ipv4"
                                                         << "10.0.0.2/32\n"
                                                         << address;
        QTest::newRow("address without prefix") << "ipv4"
                                                << "10.0.0.2" << address;
        QTest::newRow("IPv4 prefix too long") << "ipv4"
                                              << "10.0.0.2/33" << address;
        QTest::newRow("IPv4 octet too large") << "ipv4"
                                              << "10.0.0.256/32" << address;
        QTest::newRow("IPv6 prefix too long") << "ipv6"
                                              << "fd00::2/129" << address;
        QTest::newRow("IPv6 with a scope") << "ipv6"
                                           << "fe80::1%eth0/64" << address;
        QTest::newRow("address list") << "ipv6"
                                      << "fd00::2/128, 10.9.9.9/32" << address;
        QTest::newRow("endpoint with a section") << "host"
                                                 << "sg.example\n[Interface]\nPostUp = id" << host;
        QTest::newRow("endpoint with a space") << "host"
                                               << "sg example" << host;
        // text() appends the port itself; this host would come out as sg.example:1:51820.
        QTest::newRow("endpoint with a port") << "host"
                                              << "sg.example:1" << host;
        QTest::newRow("bracketed endpoint") << "host"
                                            << "[2001:db8::1]" << host;
        QTest::newRow("empty endpoint") << "host"
                                        << "" << host;
        QTest::newRow("hyphen-led label") << "host"
                                          << "-sg.example" << host;
        QTest::newRow("port zero") << "port"
                                   << "0" << port;
        // 65536 does not fit in 16 bits and would wrap to 0 if it were narrowed; the accepted
        // limits are 1 and 65535.
        QTest::newRow("port too high") << "port"
                                       << "65536" << port;
        QTest::newRow("negative port") << "port"
                                       << "-1" << port;
        QTest::newRow("short server key") << "key"
                                          << "AAAA" << key;
        QTest::newRow("server key with a line break")
            << "key"
            << "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=\nPostUp = id" << key;
        // 33 bytes encode to 44 base64 characters, just as the 32 bytes of a WireGuard key do with
        // their padding. Counting characters therefore cannot tell them apart; the decoded size
        // has to be looked at.
        QTest::newRow("server key of 33 bytes") << "key" << QString::fromLatin1(QByteArray(33, 'a').toBase64()) << key;
        // QByteArray::fromBase64() by default skips characters outside the alphabet, so a lenient
        // decode would not report the asterisk.
        QTest::newRow("server key not base64") << "key"
                                               << "HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8yk*=" << key;
        QTest::newRow("DNS with PostUp") << "dns"
                                         << "1.1.1.1\nPostUp = id" << dns;
        // A tab is refused between items, though text() trims white space, tabs included, around
        // the whole setting.
        QTest::newRow("DNS with a tab") << "dns"
                                        << "1.1.1.1,\t1.0.0.1" << dns;
        QTest::newRow("DNS with an empty item") << "dns"
                                                << "1.1.1.1,,1.0.0.1" << dns;
        QTest::newRow("DNS with a shell word") << "dns"
                                               << "1.1.1.1 $(id)" << dns;
        QTest::newRow("DNS with a carriage return") << "dns"
                                                    << "1.1.1.1\r8.8.8.8" << dns;
        QTest::newRow("our own key broken") << "privateKey"
                                            << "not a key" << ownKey;
    }

    void refusesUnsafeValues()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, reason);

        QString key = privateKey;
        VpnDevice d = device();
        VpnRegion r = singapore;
        // A field name that none of the branches knows, such as "privateKey", ends in the last one
        // and replaces the key.
        if (field == u"ipv4")
            d.ipv4Cidr = value;
        else if (field == u"ipv6")
            d.ipv6Cidr = value;
        else if (field == u"host")
            r.endpointHost = value;
        else if (field == u"port")
            r.endpointPort = value.toLongLong();
        else if (field == u"key")
            r.publicKey = value;
        else if (field == u"dns")
            r.dnsServers = value;
        else
            key = value;
        QCOMPARE(WireGuardConfig::problem(key, d, r), std::optional<QString>(reason));

        // text() and write() have to refuse on their own, since a caller may not have asked
        // problem() first. The home is new, so a .config folder found afterwards would mean that
        // write() created something before it checked the values.
        QTemporaryDir home;
        QCOMPARE(failureOf([&] { WireGuardConfig::write(home.path(), key, d, r); }), reason);
        QCOMPARE(failureOf([&] { WireGuardConfig::text(key, d, r); }), reason);
        QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/.config")));
    }

    void write_data()
    {
        QTest::addColumn<int>("directoryModeBefore"); // -1: no directory yet
        QTest::addColumn<int>("fileModeBefore"); // -1: no file yet

        QTest::newRow("fresh home") << -1 << -1;
        // The modes here and in the next row are wider than wanted, so write() has to narrow what
        // exists and not just create with the right mode.
        QTest::newRow("existing 755 directory and 644 file") << 0755 << 0644;
        QTest::newRow("existing 777 directory, 666 file") << 0777 << 0666;
        QTest::newRow("existing 700 directory, no file") << 0700 << -1;
    }

    void write()
    {
        QFETCH(int, directoryModeBefore);
        QFETCH(int, fileModeBefore);

        QTemporaryDir home;
        const QString directory = home.path() + QStringLiteral("/.config/tarn");
        const QString file = directory + QStringLiteral("/wg0.conf");
        if (directoryModeBefore >= 0) {
            QVERIFY(QDir().mkpath(directory));
            // Creating a folder or file applies the umask, but chmod() does not, so the row's mode
            // is really in place; this matters for 0777 and 0666.
            QCOMPARE(::chmod(QFile::encodeName(directory).constData(), static_cast<mode_t>(directoryModeBefore)), 0);
        }
        if (fileModeBefore >= 0) {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old content, much longer than one line of text\n");
            old.close();
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), static_cast<mode_t>(fileModeBefore)), 0);
        }

        const QString written = WireGuardConfig::write(home.path(), privateKey, device(), singapore);

        QCOMPARE(written, file);
        QCOMPARE(readAll(file), WireGuardConfig::text(privateKey, device(), singapore));
        // Whatever was there before, the folder ends as 0700 and the file as 0600, because the
        // file holds the private key. The listing below includes hidden entries, so a leftover
        // temporary file with a leading dot would show.
        QCOMPARE(modeOf(directory), 0700);
        QCOMPARE(modeOf(file), 0600);
        // The temporary file is gone once it replaced wg0.conf.
        QCOMPARE(QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList { QStringLiteral("wg0.conf") });
    }

    void configDirectoryIsAPlainFile()
    {
        // With a file in the place of .config the folder cannot be made even when the tests run as
        // root, which a setup based on permissions could not ensure.
        QTemporaryDir home;
        QFile plain(home.path() + QStringLiteral("/.config"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("not a directory");
        plain.close();

        QCOMPARE(failureOf([&] { WireGuardConfig::write(home.path(), privateKey, device(), singapore); }),
                 QStringLiteral("Unable to create ~/.config/tarn directory."));
        QCOMPARE(readAll(plain.fileName()), QByteArray("not a directory"));
    }

    // wg0.conf as a directory cannot be replaced by a file: the write fails and
    // leaves what was there.
    void targetCannotBeReplaced()
    {
        QTemporaryDir home;
        const QString target = home.path() + QStringLiteral("/.config/tarn/wg0.conf");
        // mkpath() also creates .config/tarn, so making the folder succeeds and the failure comes
        // from putting the file in place; hence a different message from the test above. The inner
        // folder shows afterwards that the directory was not emptied.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/inside")));

        QCOMPARE(failureOf([&] { WireGuardConfig::write(home.path(), privateKey, device(), singapore); }),
                 QStringLiteral("Unable to write ~/.config/tarn/wg0.conf with mode 600."));
        QVERIFY(QFileInfo(target + QStringLiteral("/inside")).isDir());
        // The target's own name is the only entry: the failed attempt leaves no temporary file
        // behind.
        QCOMPARE(QDir(home.path() + QStringLiteral("/.config/tarn"))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList { QStringLiteral("wg0.conf") });
    }
};

QTEST_GUILESS_MAIN(TestWireGuardConfig)
#include "tst_wireguard_config.moc"
