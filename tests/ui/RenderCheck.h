#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QString>

class QQuickItem;

// Helpers for tests that look at rendered pictures.
namespace rendercheck {

// The pixel under a point given in logical (device-independent) pixels, unpremultiplied.
QColor pixelAt(const QImage &image, QPointF logicalPoint);
// Whether two colours agree channel by channel within `tolerance` (alpha included).
bool near(const QColor &actual, const QColor &expected, int tolerance = 2);
QString describe(const QColor &colour);
// Saves the picture as <build>/renders/<name>.png for people to look at.
QString save(const QImage &image, const QString &name);
// The centre of an item in its window's logical coordinates.
QPointF centreInWindow(const QQuickItem *item);

} // namespace rendercheck
