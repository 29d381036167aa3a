#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

// One of the project's own SVG symbols (src/ui/icons), drawn in `color`. The
// SVGs paint in currentColor; the colour is applied at draw time, so no icon
// theme of the desktop is involved. `size` is a font size in points, like the
// text it sits beside (Type.body for a symbol "at 12"). The coloured symbol is
// an image under every renderer: a recorded drawing would store it encoded.
class SymbolIcon : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal size READ size WRITE setSize NOTIFY sizeChanged)

public:
    explicit SymbolIcon(QQuickItem *parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    qreal size() const { return m_size; }
    void setSize(qreal size);

    // Whether the project ships a symbol of this name.
    static bool exists(const QString &name);

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

Q_SIGNALS:
    void nameChanged();
    void colorChanged();
    void sizeChanged();

private:
    void updateImplicitSize();
    // The symbol in its colour, at the item's size in the given pixel ratio.
    QImage drawn(qreal devicePixelRatio) const;

    QString m_name;
    QColor m_color = Qt::white;
    qreal m_size = 9;
};
