/*
 * Judges a screenshot by its pixels alone: single rows are compared with palette colours, at
 * heights counted up from the window's bottom edge. The footer check and the chip search share one
 * footer height, so a change in the footer's layout must be carried into both. Both want window
 * and picture in the same coordinates and give up when the window reaches outside the picture.
 */
#include "PanelPicture.h"

#include "TarnPalette.h"
#include "TestSupport.h"

#include <QDir>

#include <cstdlib>

namespace panelpicture {

namespace {

    // The footer: 28-high chips with 9 px above and below, a rule above that.
    constexpr int footerHeight = 46;

    // The three channel differences are added up: 2+2+2 still matches, 3+2+2 does not.
    bool near(QRgb pixel, const QColor &colour)
    {
        return std::abs(qRed(pixel) - colour.red()) + std::abs(qGreen(pixel) - colour.green())
            + std::abs(qBlue(pixel) - colour.blue())
            <= 6;
    }

    // The share of a row's pixels inside the window that are near a colour.
    double rowShare(const QImage &shot, const QRect &window, int y, const QColor &colour)
    {
        // The outermost column on each side is left out. In a 300 px wide window 298 pixels count,
        // so a 0.95 share leaves room for 14 strays.
        int hits = 0;
        for (int x = window.left() + 1; x < window.right(); ++x)
            hits += near(shot.pixel(x, y), colour) ? 1 : 0;
        return double(hits) / (window.width() - 2);
    }

} // namespace

bool saveRender(const QImage &image, const QString &name)
{
    const QDir renders(QDir(testsupport::buildDirectory()).filePath(QStringLiteral("renders")));
    renders.mkpath(QStringLiteral("."));
    return image.save(renders.filePath(name + QStringLiteral(".png")));
}

QString footerProblem(const QImage &shot, const QRect &window)
{
    if (!shot.rect().contains(window))
        return QStringLiteral("the window is not wholly in the picture");
    const int rule = window.bottom() - footerHeight;
    if (rowShare(shot, window, rule, TarnPalette::hairlineStrong()) < 0.95)
        return QStringLiteral("no rule above the footer at y=%1").arg(rule);
    // Seven of the nine margin rows are read, stopping short of the chips.
    for (int y = rule + 1; y < rule + 8; ++y) {
        if (rowShare(shot, window, y, TarnPalette::roomDeep()) < 0.95)
            return QStringLiteral("something is drawn over the footer at y=%1").arg(y);
    }
    return {};
}

QList<QRect> footerChips(const QImage &shot, const QRect &window, const QColor &fill)
{
    // Five rows below a chip's top edge: 46 less the 9 px margin and the rule's own row.
    const int y = window.bottom() - footerHeight + 15;
    QList<QRect> chips;
    if (!shot.rect().contains(window))
        return chips;
    int start = -1;
    // Runs one column past the window, so a run touching the right edge is closed too; the bounds
    // test comes first and keeps that column from being read.
    for (int x = window.left(); x <= window.right() + 1; ++x) {
        const bool inside = x <= window.right() && near(shot.pixel(x, y), fill);
        if (inside && start < 0)
            start = x;
        if (!inside && start >= 0) {
            // A run of 20 px or less is dropped as no chip.
            if (x - start > 20)
                chips.append(QRect(start, y - 10, x - start, 20));
            start = -1;
        }
    }
    return chips;
}

QString digitsOf(const QString &text)
{
    QString digits;
    for (const QChar c : text) {
        if (c.isDigit())
            digits.append(c);
    }
    return digits;
}

} // namespace panelpicture
