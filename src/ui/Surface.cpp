/*
 * Paints a rounded rectangle in two passes, the fill first and the border over it. The setters all
 * go through change, which stores the value, schedules a repaint and emits the shared signal.
 * Nothing is painted directly from a setter.
 */
#include "Surface.h"

#include "ContinuousCorners.h"
#include "TarnPalette.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>

Surface::Surface(QQuickItem *parent)
    : DirectPaintedItem(parent)
    , m_borderColor(TarnPalette::hairlineStrong())
{
    setAntialiasing(true);
}

// A private template used only by the setters below, so its definition can stay in this file.
template<typename T> void Surface::change(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    update();
    Q_EMIT appearanceChanged();
}

void Surface::setFillColor(const QColor &color)
{
    change(m_fillColor, color);
}

void Surface::setFillColorEnd(const QColor &color)
{
    change(m_fillColorEnd, color);
}

void Surface::setBorderColor(const QColor &color)
{
    change(m_borderColor, color);
}

void Surface::setBorderWidth(qreal width)
{
    change(m_borderWidth, width);
}

void Surface::setRadius(qreal radius)
{
    change(m_radius, radius);
}

void Surface::paint(QPainter *painter)
{
    const QRectF bounds(0, 0, width(), height());
    if (bounds.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    // A painter starts with a thin black pen, which would otherwise outline the fill.
    painter->setPen(Qt::NoPen);
    // An unset QColor is invalid and means a flat fill. Qt::transparent is valid, so setting it
    // gives a gradient that fades out.
    if (m_fillColorEnd.isValid()) {
        QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
        gradient.setColorAt(0, m_fillColor);
        gradient.setColorAt(1, m_fillColorEnd);
        painter->setBrush(gradient);
    } else {
        painter->setBrush(m_fillColor);
    }
    painter->drawPath(ContinuousCorners::roundedRect(bounds, m_radius));

    if (m_borderWidth <= 0 || m_borderColor.alpha() == 0)
        return;
    // Stroke centred half a line inside, so the stroke's outer edge is the shape's edge.
    const qreal inset = m_borderWidth / 2;
    QPen pen(m_borderColor, m_borderWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    // For a 100 x 40 item with border 2 and radius 10, the path is 98 x 38 at (1, 1) with radius
    // 9, and the stroke covers the outer 2 units. The max keeps the radius from going negative:
    // radius 0 with border 1 would give -0.5.
    painter->drawPath(ContinuousCorners::roundedRect(bounds.adjusted(inset, inset, -inset, -inset),
                                                     std::max(qreal(0), m_radius - inset)));
}
