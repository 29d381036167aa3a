#include "ContinuousCorners.h"

#include <algorithm>

namespace ContinuousCorners {

namespace {

    // Where each corner's cubic places its control points, as a fraction of the
    // corner's extent measured from the curve's ends toward the corner. 0.5523
    // traces a circular arc; 0.822 keeps the curve's midpoint where the arc's
    // would be while stretching the corner over cornerExtent.
    constexpr double circularHandle = 0.5523;
    constexpr double continuousHandle = 0.822;

} // namespace

QPainterPath roundedRect(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    const qreal half = std::min(rect.width(), rect.height()) / 2;
    radius = std::clamp(radius, qreal(0), half);
    if (radius <= 0) {
        path.addRect(rect);
        return path;
    }
    // Blend from circular to continuous as room for the longer corner allows.
    const qreal stretch = std::min(cornerExtent, half / radius);
    const qreal blend = (stretch - 1) / (cornerExtent - 1);
    const qreal extent = stretch * radius;
    const qreal handle = extent * (circularHandle + blend * (continuousHandle - circularHandle));

    const qreal l = rect.left(), r = rect.right(), t = rect.top(), b = rect.bottom();
    path.moveTo(l + extent, t);
    path.lineTo(r - extent, t);
    path.cubicTo(r - extent + handle, t, r, t + extent - handle, r, t + extent);
    path.lineTo(r, b - extent);
    path.cubicTo(r, b - extent + handle, r - extent + handle, b, r - extent, b);
    path.lineTo(l + extent, b);
    path.cubicTo(l + extent - handle, b, l, b - extent + handle, l, b - extent);
    path.lineTo(l, t + extent);
    path.cubicTo(l, t + extent - handle, l + extent - handle, t, l + extent, t);
    path.closeSubpath();
    return path;
}

} // namespace ContinuousCorners
