/*
 * Reads, compares and saves pictures that tests have rendered, translating between the logical
 * coordinates of items and the physical pixels of an image.
 */
#include "RenderCheck.h"

#include "TestSupport.h"

#include <QDir>
#include <QQuickItem>

#include <cmath>

namespace rendercheck {

QColor pixelAt(const QImage &image, QPointF logicalPoint)
{
    const qreal ratio = image.devicePixelRatio();
    // Floor rather than truncation: x = 10.6 at a ratio of 1.5 is 15.9 and reads pixel 15, while
    // -0.2 becomes -1 and counts as outside instead of landing on pixel 0.
    const QPoint pixel(int(std::floor(logicalPoint.x() * ratio)), int(std::floor(logicalPoint.y() * ratio)));
    // A point outside the picture gives an invalid colour.
    if (!image.rect().contains(pixel))
        return {};
    // Converting to a format that is not premultiplied gives translucent pixels their plain
    // channel values.
    return QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(pixel));
}

bool near(const QColor &actual, const QColor &expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance
        && std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

QString describe(const QColor &colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alpha());
}

QString save(const QImage &image, const QString &name)
{
    const QDir renders(QDir(testsupport::buildDirectory()).filePath(QStringLiteral("renders")));
    // Creates the folder itself along with its parents.
    renders.mkpath(QStringLiteral("."));
    const QString path = renders.filePath(name + QStringLiteral(".png"));
    image.save(path);
    return path;
}

QPointF centreInWindow(const QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

} // namespace rendercheck
