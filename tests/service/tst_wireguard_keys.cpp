/*
 * Checks WireGuard key derivation against fixed vectors, then the form and consistency of a
 * freshly generated pair, then agreement with the installed wg tool. In all three a private key
 * goes in and the resulting public key is compared: with a known answer, with the pair's own other
 * half, or with what wg prints.
 */
#include "WireGuardKeys.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

class TestWireGuardKeys : public QObject
{
    Q_OBJECT

private slots:
    // RFC 7748, section 6.1: the private and public keys of Alice and Bob.
    void rfc7748Vectors_data()
    {
        QTest::addColumn<QByteArray>("privateKey");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::newRow("Alice")
            << QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
            << QByteArray::fromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
        QTest::newRow("Bob") << QByteArray::fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")
                             << QByteArray::fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    }

    void rfc7748Vectors()
    {
        QFETCH(QByteArray, privateKey);
        QFETCH(QByteArray, publicKey);
        QCOMPARE(WireGuardKeys::publicKeyFor(privateKey), publicKey);
    }

    void generatedPairIsClampedAndConsistent()
    {
        const auto pair = WireGuardKeys::generate();
        // 32 raw bytes make 44 Base64 characters: ten full groups of three bytes and one of two,
        // four characters each, the last padded with one "=".
        QCOMPARE(pair.privateKeyBase64.size(), 44);
        QCOMPARE(pair.publicKeyBase64.size(), 44);
        const QByteArray secret = QByteArray::fromBase64(pair.privateKeyBase64.toLatin1());
        QCOMPARE(secret.size(), 32);
        // Clamping clears the low three bits of the first byte. In the last byte it clears bit 7
        // and sets bit 6, which leaves 0x40 to 0x7F there.
        QCOMPARE(static_cast<unsigned char>(secret.at(0)) & 7, 0);
        QCOMPARE(static_cast<unsigned char>(secret.at(31)) & 0xC0, 0x40);
        QCOMPARE(WireGuardKeys::publicKeyFor(secret).toBase64(), pair.publicKeyBase64.toLatin1());
        QVERIFY(WireGuardKeys::generate().privateKeyBase64 != pair.privateKeyBase64);
    }

    void matchesWgPubkey()
    {
        const QString wg = QStringLiteral("/usr/bin/wg");
        if (!QFileInfo(wg).isExecutable())
            QSKIP("wireguard-tools' /usr/bin/wg is not installed");
        for (int round = 0; round < 8; ++round) {
            const auto pair = WireGuardKeys::generate();
            QProcess process;
            process.start(wg, { QStringLiteral("pubkey") });
            QVERIFY(process.waitForStarted());
            process.write(pair.privateKeyBase64.toLatin1() + '\n');
            // The end of input tells wg that the key is complete; without it the wait below could
            // run into its timeout.
            process.closeWriteChannel();
            QVERIFY(process.waitForFinished());
            QCOMPARE(process.exitCode(), 0);
            QCOMPARE(QString::fromLatin1(process.readAllStandardOutput()).trimmed(), pair.publicKeyBase64);
        }
    }
};

QTEST_GUILESS_MAIN(TestWireGuardKeys)
#include "tst_wireguard_keys.moc"
