#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

// Reading the panel from a picture of the screen, as a person looks at it:
// whether its footer is whole and clear, and where the footer's chips are.
namespace panelpicture {

// Saves the picture as <build>/renders/<name>.png for people to look at.
bool saveRender(const QImage &image, const QString &name);

// Empty when the footer sits whole at the window's bottom with its rule
// above it and nothing of a card in its top margin; else what is wrong.
QString footerProblem(const QImage &shot, const QRect &window);

// The chips of the footer's row filled with this colour, left to right
// (read above their labels).
QList<QRect> footerChips(const QImage &shot, const QRect &window, const QColor &fill);

QString digitsOf(const QString &text);

} // namespace panelpicture
