#pragma once

class QImage;
class QQuickWindow;
class QRectF;
class QSGNode;
class QSizeF;

// A transparent image of the given size in points, at the pixel ratio, to draw on.
QImage clearCanvas(const QSizeF &size, double devicePixelRatio);

// Shows the image as the item's content: reuses the image node the item
// already has (or makes one) and gives it the image as a new texture.
QSGNode *showImage(QQuickWindow *window, QSGNode *oldNode, const QImage &image, const QRectF &rect);
