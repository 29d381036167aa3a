#pragma once

#include <QColor>
#include <QList>
#include <QString>

// The panel's sixteen colours, exact sRGB, opacity 1. Each is made once, on
// first use, and shared afterwards (function-local statics are thread-safe).
namespace TarnPalette {

const QColor &roomDeep();
const QColor &ground();
const QColor &panel();
const QColor &panelAlt();
const QColor &hairlineStrong();
const QColor &ink();
const QColor &inkLight();
const QColor &inkMid();
const QColor &inkSecondary();
const QColor &inkMuted();
const QColor &positive();
const QColor &positiveWash();
const QColor &negative();
const QColor &warn();
const QColor &accent();
const QColor &accentDeep();

// A palette colour at a reduced opacity.
QColor tint(const QColor &colour, qreal opacity);

struct NamedColour {
    QString name;
    QColor colour;
};
// All sixteen by name, in the order above.
const QList<NamedColour> &all();

} // namespace TarnPalette
