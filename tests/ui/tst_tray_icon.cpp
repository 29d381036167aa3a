#include "RenderCheck.h"
#include "TrayIconRenderer.h"

#include <QTest>

using rendercheck::describe;
using rendercheck::near;
using rendercheck::pixelAt;

namespace {

const QColor badgeRed(215, 91, 91);
const QColor green(16, 185, 129);
const QColor amber(251, 191, 36);

// Points in the icon's logical 22 x 18 canvas (origin top-left).
const QPointF insideBadge(3.5, 14); // lower-left of the badge, clear of the letter
const QPointF dotCentre(17.75, 13.75); // centre of the status dot
const QPointF ringOutsideBadge(21.6, 13.75); // between the dot's and the ring's right edges
const QPointF aboveRing(20.5, 3); // right of the badge, above the ring
const qreal letterColumn = 8.5; // the letter's stem, centred on the badge

} // namespace

class TrayIconTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void drawsEachState_data();
    void drawsEachState();
    void namesTheStateForAccessibility_data();
    void namesTheStateForAccessibility();
    void trayIconCarriesBothScales();
};

void TrayIconTest::drawsEachState_data()
{
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<QColor>("dot");
    QTest::addColumn<qreal>("ratio");
    const QList<std::tuple<const char *, TunnelState, QColor>> states = {
        { "connected", TunnelState::connected(QStringLiteral("sg"), QStringLiteral("sg-01.tarn.example:51820")),
          green },
        { "connecting", TunnelState::connecting(), amber },
        { "disconnecting", TunnelState::disconnecting(), amber },
        { "disconnected", TunnelState::disconnected(), badgeRed },
        { "error", TunnelState::error(QStringLiteral("wg-quick up failed (exit 1).")), badgeRed },
    };
    for (const qreal ratio : { 1.0, 2.0 }) {
        for (const auto &[name, state, dot] : states)
            QTest::addRow("%s@%gx", name, ratio) << state << dot << ratio;
    }
}

void TrayIconTest::drawsEachState()
{
    QFETCH(TunnelState, state);
    QFETCH(QColor, dot);
    QFETCH(qreal, ratio);

    const QImage icon = TrayIconRenderer::makeIcon(state, ratio);
    rendercheck::save(icon, QStringLiteral("icon-%1").arg(QString::fromLatin1(QTest::currentDataTag())));

    QCOMPARE(icon.size(), QSize(qRound(22 * ratio), qRound(18 * ratio)));
    QCOMPARE(icon.deviceIndependentSize(), QSizeF(22, 18));
    QVERIFY(icon.hasAlphaChannel());

    const QColor badge = pixelAt(icon, insideBadge);
    QVERIFY2(near(badge, badgeRed), qPrintable(describe(badge)));

    const QColor centre = pixelAt(icon, dotCentre);
    QVERIFY2(near(centre, dot), qPrintable(describe(centre)));

    // The dark ring (alpha 0.95) shows where it leaves the badge, over nothing.
    const QColor ring = pixelAt(icon, ringOutsideBadge);
    QVERIFY2(near(QColor(ring.red(), ring.green(), ring.blue()), QColor(24, 24, 27), 3), qPrintable(describe(ring)));
    QVERIFY2(ring.alpha() > 150, qPrintable(describe(ring)));

    const QColor empty = pixelAt(icon, aboveRing);
    QCOMPARE(empty.alpha(), 0);

    // The letter: white somewhere down the badge's centre column.
    int whitest = 0;
    for (qreal y = 2; y < 15; y += 0.5 / ratio) {
        const QColor pixel = pixelAt(icon, QPointF(letterColumn, y));
        whitest = std::max(whitest, std::min({ pixel.red(), pixel.green(), pixel.blue() }));
    }
    QVERIFY2(whitest >= 240, qPrintable(QString::number(whitest)));
}

void TrayIconTest::namesTheStateForAccessibility_data()
{
    QTest::addColumn<TunnelState>("state");
    QTest::addColumn<QString>("label");
    QTest::newRow("connected") << TunnelState::connected(QStringLiteral("us-east"), std::nullopt)
                               << QStringLiteral("TARN Encrypted");
    QTest::newRow("connecting") << TunnelState::connecting() << QStringLiteral("TARN Standby");
    QTest::newRow("disconnecting") << TunnelState::disconnecting() << QStringLiteral("TARN Standby");
    QTest::newRow("disconnected") << TunnelState::disconnected() << QStringLiteral("TARN Standby");
    QTest::newRow("error") << TunnelState::error(QStringLiteral("Tunnel dropped.")) << QStringLiteral("TARN Standby");
}

void TrayIconTest::namesTheStateForAccessibility()
{
    QFETCH(TunnelState, state);
    QFETCH(QString, label);
    QCOMPARE(TrayIconRenderer::accessibilityLabel(state), label);
}

void TrayIconTest::trayIconCarriesBothScales()
{
    const QIcon icon = TrayIconRenderer::makeTrayIcon(TunnelState::connecting());
    const QList<QSize> sizes = icon.availableSizes();
    QVERIFY2(sizes.contains(QSize(22, 18)), qPrintable(QString::number(sizes.size())));
    QVERIFY(sizes.contains(QSize(44, 36)));
    // No mask: the desktop shows the icon's own colours.
    QVERIFY(!icon.isMask());
    // The 2x picture is drawn at 2x, not scaled up: the dot's centre pixel is exact.
    const QImage large = icon.pixmap(QSize(22, 18), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(large.size(), QSize(44, 36));
    const QColor centre = QColor::fromRgba(large.pixel(35, 27));
    QVERIFY2(near(centre, amber), qPrintable(describe(centre)));
}

QTEST_MAIN(TrayIconTest)
#include "tst_tray_icon.moc"
