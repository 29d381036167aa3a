/*
 * Draws the tray icon for a tunnel state: a rounded badge with a letter, and a ringed dot at its
 * lower right whose colour carries the state. makeTrayIcon calls makeIcon once per pixel ratio,
 * and makeIcon gets the dot's colour from dotColor. Drawing is in logical units, so the image's
 * pixel ratio must be set before the painter opens on it.
 */
#include "TrayIconRenderer.h"

#include "ContinuousCorners.h"
#include "TarnPalette.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace TrayIconRenderer {

namespace {

    // The geometry is given with the origin at the bottom-left and y growing
    // upwards; Qt draws from the top-left, so each rectangle is flipped.
    QRectF fromBottomLeft(qreal x, qreal y, qreal width, qreal height)
    {
        // A box 15 high at y 1.5 gets its top edge at the logical height minus 16.5.
        return { x, logicalSize.height() - y - height, width, height };
    }

} // namespace

QColor dotColor(const TunnelState &state)
{
    // An error shares its colour with the disconnected state, so the dot alone does not tell them
    // apart.
    switch (state.kind()) {
    case TunnelState::Kind::Connected:
        return TarnPalette::positive();
    case TunnelState::Kind::Connecting:
    case TunnelState::Kind::Disconnecting:
        return TarnPalette::warn();
    case TunnelState::Kind::Disconnected:
    case TunnelState::Kind::Error:
        break;
    }
    // The badge's own red.
    return TarnPalette::accent();
}

QString accessibilityLabel(const TunnelState &state)
{
    return state.isConnected() ? QStringLiteral("TARN Encrypted") : QStringLiteral("TARN Standby");
}

QImage makeIcon(const TunnelState &state, qreal devicePixelRatio)
{
    // Rounding up keeps a fractional ratio from cutting off the last row or column.
    const QSize pixels(int(std::ceil(logicalSize.width() * devicePixelRatio)),
                       int(std::ceil(logicalSize.height() * devicePixelRatio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage starts with uninitialised pixels.
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(devicePixelRatio);
    // 72 dots per logical inch make one font point one logical pixel.
    const int dotsPerMeter = qRound(72 / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setPen(Qt::NoPen);

    painter.setBrush(TarnPalette::accent());
    painter.drawPath(ContinuousCorners::roundedRect(fromBottomLeft(1, 1.5, 15, 15), 3.5));

    QFont letterFont;
    letterFont.setPointSizeF(10.5);
    letterFont.setWeight(QFont::Black);
    painter.setFont(letterFont);
    painter.setPen(Qt::white);
    painter.drawText(fromBottomLeft(1, 2.7, 15, 14), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("T"));
    // Otherwise the discs below would get a white outline.
    painter.setPen(Qt::NoPen);

    // Both discs centre on (17.75, 4.25); radii of 4.25 and 3.25 leave a ring one unit wide around
    // the dot.
    painter.setBrush(TarnPalette::tint(TarnPalette::roomDeep(), 0.95));
    painter.drawEllipse(fromBottomLeft(13.5, 0, 8.5, 8.5));

    painter.setBrush(dotColor(state));
    painter.drawEllipse(fromBottomLeft(14.5, 1, 6.5, 6.5));
    return image;
}

QIcon makeTrayIcon(const TunnelState &state)
{
    QIcon icon;
    for (const qreal ratio : { 1.0, 2.0 }) {
        QPixmap pixmap = QPixmap::fromImage(makeIcon(state, ratio));
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace TrayIconRenderer
