#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the popup panel goes: under (or above) the tray icon, its right edge
// lined up with the icon's, kept on the screen; at the screen's top-right
// corner when the desktop does not say where the icon is.
namespace PanelPlacement {

inline constexpr int gap = 4;

QPoint place(const QRect &iconGeometry, const QSize &panelSize, const QRect &availableGeometry);

} // namespace PanelPlacement
