#pragma once

#include <QQuickItem>

class QPainter;

// An item drawn with QPainter that keeps no image of its own under the
// software renderer: each change records the drawing, and the renderer plays
// it straight into the window. Dozens of small surfaces would otherwise each
// hold a buffer the size of the item for as long as the panel lives. Other
// renderers get the drawing as a texture. For shapes and text: an image drawn
// into a recording is stored in it encoded, and decoded at every frame.
class DirectPaintedItem : public QQuickItem
{
    Q_OBJECT

public:
    explicit DirectPaintedItem(QQuickItem *parent = nullptr);

    // Draws the item in its own coordinates, (0, 0) to (width, height).
    virtual void paint(QPainter *painter) = 0;

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
};
