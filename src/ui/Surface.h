#pragma once

#include "DirectPaintedItem.h"

#include <QColor>
#include <QtQml/qqmlregistration.h>

// The one rounded surface of the panel: a fill (flat, or a diagonal gradient
// when fillColorEnd is set) in a continuous-corner rounded rectangle, with a
// border stroked inside the edge so it never enlarges the shape.
class Surface : public DirectPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY appearanceChanged)
    // Bottom-trailing end of a gradient that starts with fillColor at the top-leading corner.
    Q_PROPERTY(QColor fillColorEnd READ fillColorEnd WRITE setFillColorEnd NOTIFY appearanceChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY appearanceChanged)
    Q_PROPERTY(qreal borderWidth READ borderWidth WRITE setBorderWidth NOTIFY appearanceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY appearanceChanged)

public:
    explicit Surface(QQuickItem *parent = nullptr);

    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor &color);
    QColor fillColorEnd() const { return m_fillColorEnd; }
    void setFillColorEnd(const QColor &color);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor &color);
    qreal borderWidth() const { return m_borderWidth; }
    void setBorderWidth(qreal width);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void appearanceChanged();

private:
    template<typename T> void change(T &field, const T &value);

    QColor m_fillColor = Qt::transparent;
    QColor m_fillColorEnd;
    QColor m_borderColor;
    qreal m_borderWidth = 1;
    qreal m_radius = 0;
};
