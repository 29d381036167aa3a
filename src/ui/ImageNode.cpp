#include "ImageNode.h"

#include <QImage>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

QSGNode *showImage(QQuickWindow *window, QSGNode *oldNode, const QImage &image, const QRectF &rect)
{
    auto *node = static_cast<QSGImageNode *>(oldNode);
    if (!node) {
        node = window->createImageNode();
        node->setOwnsTexture(true);
    }
    node->setTexture(window->createTextureFromImage(image, QQuickWindow::TextureHasAlphaChannel));
    node->setRect(rect);
    node->setFiltering(QSGTexture::Linear);
    return node;
}
