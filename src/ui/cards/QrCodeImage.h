#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// Draws the QR code of `payload` stretched over the item, without smoothing,
// so the modules stay sharp at any size. `available` is false when the
// payload could not be encoded; the card then leaves the tile out.
class QrCodeImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString payload READ payload WRITE setPayload NOTIFY payloadChanged)
    Q_PROPERTY(bool available READ available NOTIFY payloadChanged)

public:
    // Each module becomes an 8 x 8 block before the item scales it.
    static constexpr double renderScale = 8;

    explicit QrCodeImage(QQuickItem *parent = nullptr);

    QString payload() const { return m_payload; }
    void setPayload(const QString &payload);
    bool available() const { return !m_image.isNull(); }
    QImage image() const { return m_image; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void payloadChanged();

private:
    QString m_payload;
    QImage m_image;
};
