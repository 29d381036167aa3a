/*
 * Renders the code once when the payload changes and keeps the image, so that a repaint only
 * scales it to the item.
 */
#include "QrCodeImage.h"

#include "QrCodeRenderer.h"

#include <QPainter>

QrCodeImage::QrCodeImage(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(false);
    setMipmap(false);
}

void QrCodeImage::setPayload(const QString &payload)
{
    // After a failed encoding the image is null, so setting the same payload again retries it.
    if (payload == m_payload && !m_image.isNull())
        return;
    m_payload = payload;
    m_image = QrCodeRenderer::render(payload, renderScale);
    update();
    Q_EMIT payloadChanged();
}

void QrCodeImage::paint(QPainter *painter)
{
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->drawImage(boundingRect(), m_image);
}
