/*
 * Checks QR images from QrCodeRenderer::render by reading them back. An external decoder must
 * return the payload, a comparison of two scales must show plain square modules, and the format
 * bits inside the image must name the expected correction level. For that last check the image is
 * sampled into a dark/light matrix, from which a format word is picked and compared with words
 * computed here. Unusable input must give a null image.
 */
#include "QrCodeRenderer.h"
#include "TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Pixels per module. modulesOf divides by this value, so an image handed to it must have been
// rendered at the same scale.
constexpr int scale = 8;

// The dark/light matrix of a rendered code, one entry per module, read at
// each module's centre.
QList<QList<bool>> modulesOf(const QImage &image)
{
    // The count includes the quiet zone, which is why formatWordIn takes an offset. Only the width
    // is read, so the image must be square.
    const int side = image.width() / scale;
    QList<QList<bool>> rows;
    for (int row = 0; row < side; ++row) {
        QList<bool> line;
        // Half a module is added to stay clear of the edges: at scale 8, column 2 is read at pixel
        // 2 * 8 + 4 = 20.
        for (int column = 0; column < side; ++column)
            line.append(qGray(image.pixel(column * scale + scale / 2, row * scale + scale / 2)) < 128);
        rows.append(line);
    }
    return rows;
}

// The 15-bit format word for a correction level (two bits) and a mask,
// BCH(15,5)-protected and XOR-masked as the QR standard defines it.
int formatWord(int levelBits, int mask)
{
    const int data = (levelBits << 3) | mask;
    // The shift leaves ten low bits free for the check bits.
    int remainder = data << 10;
    // Long division without carries: each set bit from 14 down to 10 is cleared by the aligned
    // generator. For level 00 and mask 1, 0x400 becomes 0x137, so the word is 0x537 ^ 0x5412 =
    // 0x5125.
    for (int bit = 14; bit >= 10; --bit) {
        if (remainder & (1 << bit))
            remainder ^= 0x537 << (bit - 10);
    }
    return ((data << 10) | remainder) ^ 0x5412;
}

// The format word as written beside the top-left finder pattern.
int formatWordIn(const QList<QList<bool>> &modules, int offset)
{
    auto dark = [&](int row, int column) { return modules[row + offset][column + offset]; };
    int word = 0;
    // Bit 0 is the lowest. The walk goes down column 8, turns at row 8 and runs left to column 0,
    // stepping over row 6 and column 6, where the timing patterns lie.
    for (int bit = 0; bit < 15; ++bit) {
        bool isDark = false;
        if (bit < 6)
            isDark = dark(bit, 8);
        else if (bit == 6)
            isDark = dark(7, 8);
        else if (bit == 7)
            isDark = dark(8, 8);
        else if (bit == 8)
            isDark = dark(8, 7);
        else
            isDark = dark(8, 14 - bit);
        if (isDark)
            word |= 1 << bit;
    }
    return word;
}

} // namespace

class QrCodeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodesBackToThePayload_data();
    void decodesBackToThePayload();
    void eachModuleIsAnEightPixelBlock();
    void usesCorrectionLevelM();
    void failsWithoutAPicture_data();
    void failsWithoutAPicture();
};

void QrCodeTest::decodesBackToThePayload_data()
{
    QTest::addColumn<QString>("payload");
    QTest::newRow("short") << QStringLiteral("0x1");
    QTest::newRow("evm address") << QStringLiteral("0x52908400098527886E0F7030069857D2E4169EE7");
    QTest::newRow("long") << QStringLiteral(
        "0x52908400098527886E0F7030069857D2E4169EE7a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90"
        "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f6");
}

void QrCodeTest::decodesBackToThePayload()
{
    QFETCH(QString, payload);
    const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbarimg.isEmpty())
        QSKIP("zbarimg (zbar-tools) is not installed; it reads the code back");

    const QImage image = QrCodeRenderer::render(payload, scale);
    QVERIFY(!image.isNull());

    // The data tag is part of the file name, so rows don't overwrite each other: "evm address"
    // becomes qr-evm-address.png.
    const QString folder = testsupport::buildDirectory() + QStringLiteral("/renders");
    QVERIFY(QDir().mkpath(folder));
    const QString file
        = folder + QStringLiteral("/qr-%1.png").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    QVERIFY(image.save(file));

    QProcess zbar;
    // With --raw the output has no symbology prefix, so it can be compared directly with the
    // payload.
    zbar.start(zbarimg, { QStringLiteral("--raw"), QStringLiteral("-q"), file });
    QVERIFY(zbar.waitForFinished(60000));
    QCOMPARE(zbar.exitCode(), 0);
    // zbarimg ends its output with one line feed.
    QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()).chopped(1), payload);
}

void QrCodeTest::eachModuleIsAnEightPixelBlock()
{
    const QString payload = QStringLiteral("0x52908400098527886E0F7030069857D2E4169EE7");
    const QImage single = QrCodeRenderer::render(payload, 1);
    const QImage scaled = QrCodeRenderer::render(payload, scale);
    QVERIFY(!single.isNull());
    QCOMPARE(scaled.size(), single.size() * scale);
    // Fast transformation repeats pixels without blending, so the one-pixel-per-module image grows
    // into exact 8 by 8 blocks.
    QCOMPARE(scaled, single.scaled(single.size() * scale, Qt::IgnoreAspectRatio, Qt::FastTransformation));

    // Only pure black and white, no smoothing between modules.
    for (int y = 0; y < scaled.height(); ++y) {
        for (int x = 0; x < scaled.width(); ++x) {
            const int gray = qGray(scaled.pixel(x, y));
            QVERIFY2(gray == 0 || gray == 255, qPrintable(QStringLiteral("grey at %1,%2").arg(x).arg(y)));
        }
    }
}

void QrCodeTest::usesCorrectionLevelM()
{
    for (const QString &payload :
         { QStringLiteral("0x1"), QStringLiteral("0x52908400098527886E0F7030069857D2E4169EE7") }) {
        const auto modules = modulesOf(QrCodeRenderer::render(payload, scale));
        const int word = formatWordIn(modules, QrCodeRenderer::quietZoneModules);
        bool isLevelM = false;
        // Level M is the two bits 00; the mask is the encoder's choice.
        for (int mask = 0; mask < 8; ++mask)
            isLevelM = isLevelM || word == formatWord(0b00, mask);
        QVERIFY2(isLevelM, qPrintable(QStringLiteral("format word %1").arg(word, 15, 2, QLatin1Char('0'))));
    }
}

void QrCodeTest::failsWithoutAPicture_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<double>("scaleFactor");
    QTest::newRow("empty payload") << QString() << 8.0;
    // The largest QR code holds 2331 bytes at level M, and a lowercase x needs byte mode, so 3000
    // of them can't fit.
    QTest::newRow("beyond the largest code") << QString(3000, u'x') << 8.0;
    QTest::newRow("scale below one") << QStringLiteral("0x1") << 0.0;
}

void QrCodeTest::failsWithoutAPicture()
{
    QFETCH(QString, payload);
    QFETCH(double, scaleFactor);
    QVERIFY(QrCodeRenderer::render(payload, scaleFactor).isNull());
}

QTEST_GUILESS_MAIN(QrCodeTest)
#include "tst_qr_code.moc"
