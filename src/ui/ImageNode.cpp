/*
 * Helpers for showing a QPainter drawing in the scene graph: one makes the canvas, the other wraps
 * the finished image in a texture node.
 */
#include "ImageNode.h"

#include <QImage>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include <cmath>

QImage clearCanvas(const QSizeF &size, double devicePixelRatio)
{
    // Rounds up so that fractional sizes aren't cut off: 10.5 points at ratio 1.5 is 15.75, hence
    // 16 pixels.
    QImage image(
        QSize(int(std::ceil(size.width() * devicePixelRatio)), int(std::ceil(size.height() * devicePixelRatio))),
        QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    return image;
}

QSGNode *showImage(QQuickWindow *window, QSGNode *oldNode, const QImage &image, const QRectF &rect)
{
    auto *node = static_cast<QSGImageNode *>(oldNode);
    if (!node) {
        node = window->createImageNode();
        // Makes the node delete its previous texture whenever setTexture() replaces it.
        node->setOwnsTexture(true);
    }
    node->setTexture(window->createTextureFromImage(image, QQuickWindow::TextureHasAlphaChannel));
    node->setRect(rect);
    node->setFiltering(QSGTexture::Linear);
    return node;
}
