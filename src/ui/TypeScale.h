#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The panel's type scale. Designs give sizes in device-independent pixels;
// QML fonts only take fractional sizes as points, so every role is exported
// as the point size that draws at the designed pixel size:
//   font.pointSize: Type.label        (11.5 px)
// SymbolIcon.size takes the same values, so a symbol "at 12" is Type.body.
class TypeScale : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Type)
    QML_SINGLETON
    Q_PROPERTY(qreal fine READ fine CONSTANT) // 10
    Q_PROPERTY(qreal small READ small CONSTANT) // 10.5
    Q_PROPERTY(qreal caption READ caption CONSTANT) // 11
    Q_PROPERTY(qreal label READ label CONSTANT) // 11.5
    Q_PROPERTY(qreal body READ body CONSTANT) // 12
    Q_PROPERTY(qreal heading READ heading CONSTANT) // 12.5
    Q_PROPERTY(qreal field READ field CONSTANT) // 13
    Q_PROPERTY(qreal title READ title CONSTANT) // 14
    Q_PROPERTY(qreal display READ display CONSTANT) // 15
    Q_PROPERTY(qreal figure READ figure CONSTANT) // 17
    Q_PROPERTY(qreal hero READ hero CONSTANT) // 18
    // Family of the monospaced face for machine strings.
    Q_PROPERTY(QString mono READ mono CONSTANT)
    // Family of the default face, to switch back from mono in a binding.
    Q_PROPERTY(QString sans READ sans CONSTANT)

public:
    explicit TypeScale(QObject *parent = nullptr);

    // The DPI fonts use to turn points into device-independent pixels.
    static qreal fontDpi();

    qreal fine() const { return pt(10); }
    qreal small() const { return pt(10.5); }
    qreal caption() const { return pt(11); }
    qreal label() const { return pt(11.5); }
    qreal body() const { return pt(12); }
    qreal heading() const { return pt(12.5); }
    qreal field() const { return pt(13); }
    qreal title() const { return pt(14); }
    qreal display() const { return pt(15); }
    qreal figure() const { return pt(17); }
    qreal hero() const { return pt(18); }
    QString mono() const { return m_mono; }
    QString sans() const { return m_sans; }

    // Point size that draws at `pixels` device-independent pixels.
    Q_INVOKABLE qreal pt(qreal pixels) const { return pixels * 72.0 / m_dpi; }
    // The inverse: pixels drawn by a font of `points`.
    Q_INVOKABLE qreal px(qreal points) const { return points * m_dpi / 72.0; }

private:
    qreal m_dpi = 96;
    QString m_mono;
    QString m_sans;
};
