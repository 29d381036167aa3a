/*
 * Turns a subclass's paint() into a scene graph node in one of two ways, depending on the window's
 * graphics API. Under the software renderer updatePaintNode() records the drawing into a QPicture,
 * and PictureNode replays it whenever the renderer calls render(). Otherwise the drawing goes into
 * an image that showImage() hands over as a texture.
 */
#include "DirectPaintedItem.h"

#include "ImageNode.h"

#include <QImage>
#include <QPainter>
#include <QPicture>
#include <QQuickWindow>
#include <QSGRenderNode>
#include <QSGRendererInterface>

namespace {

// Plays a recorded drawing into the software renderer's own painter. The
// recording is taken on the GUI thread, so playing it needs nothing of the item.
class PictureNode : public QSGRenderNode
{
public:
    explicit PictureNode(QQuickWindow *window)
        : m_window(window)
    { }

    void setPicture(QPicture picture, const QRectF &bounds)
    {
        m_picture = std::move(picture);
        m_bounds = bounds;
        // Tells the renderer to draw the node again, even when the bounds are the same as before.
        markDirty(QSGNode::DirtyMaterial);
    }

    void render(const RenderState *state) override
    {
        auto *painter = static_cast<QPainter *>(
            m_window->rendererInterface()->getResource(m_window, QSGRendererInterface::PainterResource));
        if (!painter)
            return;
        // The clip is in window coordinates, so it goes on before the item's transform.
        if (const QRegion *clip = state->clipRegion(); clip && !clip->isEmpty())
            painter->setClipRegion(*clip, Qt::ReplaceClip);
        painter->setTransform(matrix()->toTransform());
        // A render node has to apply the opacity of its ancestors itself; without this a fading
        // parent would leave the drawing opaque.
        painter->setOpacity(inheritedOpacity());
        painter->drawPicture(0, 0, m_picture);
    }

    StateFlags changedStates() const override { return {}; }
    // Promises the renderer that drawing stays within rect(), so a subclass's paint() must not
    // draw outside the item's bounds.
    RenderingFlags flags() const override { return BoundedRectRendering; }
    QRectF rect() const override { return m_bounds; }

private:
    QQuickWindow *m_window;
    QPicture m_picture;
    QRectF m_bounds;
};

bool isSoftware(const QQuickWindow *window)
{
    return window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
}

} // namespace

DirectPaintedItem::DirectPaintedItem(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this flag the scene graph never calls updatePaintNode().
    setFlag(ItemHasContents);
}

void DirectPaintedItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode *DirectPaintedItem::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    const QRectF bounds(0, 0, width(), height());
    if (bounds.isEmpty()) {
        // Returning null doesn't free the previous node, so it is deleted here.
        delete oldNode;
        return nullptr;
    }
    QQuickWindow *view = window();
    if (isSoftware(view)) {
        // The cast is unchecked: it relies on the old node having been made by this same branch,
        // that is, on the window's graphics API not changing while the node lives.
        auto *node = static_cast<PictureNode *>(oldNode);
        if (!node)
            node = new PictureNode(view);
        QPicture picture;
        {
            // The inner scope ends the painter, which completes the recording before the node
            // takes it.
            QPainter recorder(&picture);
            paint(&recorder);
        }
        node->setPicture(picture, bounds);
        return node;
    }

    QImage image = clearCanvas(bounds.size(), view->effectiveDevicePixelRatio());
    {
        QPainter painter(&image);
        paint(&painter);
    }
    return showImage(view, oldNode, image, bounds);
}
