#pragma once

#include <QPainterPath>
#include <QRectF>

// A rounded rectangle with continuous (squircle-like) corners: each corner
// curve starts further along the edge than a circular arc would and bends
// gradually, so the curvature has no jump where edge meets corner. Where the
// rectangle is too small for that (a capsule), the corners tend to circular arcs.
namespace ContinuousCorners {

// How far along each edge a corner of `radius` reaches when there is room.
inline constexpr double cornerExtent = 1.528665;

QPainterPath roundedRect(const QRectF &rect, qreal radius);

} // namespace ContinuousCorners
