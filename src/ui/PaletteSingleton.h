/*
 * Copies the C++ palette into fields of a QML singleton, so that bindings can read each colour as
 * a property. The fields are filled once, when the engine creates the object, and do not change
 * afterwards. MEMBER with CONSTANT makes the properties read-only to QML and needs no change
 * signal. A new colour therefore takes two edits that must agree: the property line and the field
 * it names.
 */
#pragma once

#include "TarnPalette.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

// The palette as QML reads it: TarnPalette.roomDeep, TarnPalette.tint(TarnPalette.positive, 0.45).
// (Not "Palette": QtQuick already has a type of that name, and it wins the lookup.)
class PaletteSingleton : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TarnPalette)
    QML_SINGLETON
    Q_PROPERTY(QColor roomDeep MEMBER m_roomDeep CONSTANT)
    Q_PROPERTY(QColor ground MEMBER m_ground CONSTANT)
    Q_PROPERTY(QColor panel MEMBER m_panel CONSTANT)
    Q_PROPERTY(QColor panelAlt MEMBER m_panelAlt CONSTANT)
    Q_PROPERTY(QColor hairlineStrong MEMBER m_hairlineStrong CONSTANT)
    Q_PROPERTY(QColor ink MEMBER m_ink CONSTANT)
    Q_PROPERTY(QColor inkLight MEMBER m_inkLight CONSTANT)
    Q_PROPERTY(QColor inkMid MEMBER m_inkMid CONSTANT)
    Q_PROPERTY(QColor inkSecondary MEMBER m_inkSecondary CONSTANT)
    Q_PROPERTY(QColor inkMuted MEMBER m_inkMuted CONSTANT)
    Q_PROPERTY(QColor positive MEMBER m_positive CONSTANT)
    Q_PROPERTY(QColor positiveWash MEMBER m_positiveWash CONSTANT)
    Q_PROPERTY(QColor negative MEMBER m_negative CONSTANT)
    Q_PROPERTY(QColor warn MEMBER m_warn CONSTANT)
    Q_PROPERTY(QColor accent MEMBER m_accent CONSTANT)
    Q_PROPERTY(QColor accentDeep MEMBER m_accentDeep CONSTANT)
    // Pure white, outside the sixteen: the logo's letter and the QR code's tile.
    Q_PROPERTY(QColor white MEMBER m_white CONSTANT)

public:
    using QObject::QObject;

    // The namespace has to be spelled out: a bare tint would find this method first and call
    // itself without end.
    Q_INVOKABLE QColor tint(const QColor &colour, qreal opacity) const { return TarnPalette::tint(colour, opacity); }

private:
    // Each initialiser runs while the singleton is constructed; a palette function that returned
    // something else later would not reach QML.
    QColor m_roomDeep = TarnPalette::roomDeep();
    QColor m_ground = TarnPalette::ground();
    QColor m_panel = TarnPalette::panel();
    QColor m_panelAlt = TarnPalette::panelAlt();
    QColor m_hairlineStrong = TarnPalette::hairlineStrong();
    QColor m_ink = TarnPalette::ink();
    QColor m_inkLight = TarnPalette::inkLight();
    QColor m_inkMid = TarnPalette::inkMid();
    QColor m_inkSecondary = TarnPalette::inkSecondary();
    QColor m_inkMuted = TarnPalette::inkMuted();
    QColor m_positive = TarnPalette::positive();
    QColor m_positiveWash = TarnPalette::positiveWash();
    QColor m_negative = TarnPalette::negative();
    QColor m_warn = TarnPalette::warn();
    QColor m_accent = TarnPalette::accent();
    QColor m_accentDeep = TarnPalette::accentDeep();
    // Built from three channels, which leaves alpha at 255, so it is fully opaque.
    QColor m_white = QColor(255, 255, 255);
};
