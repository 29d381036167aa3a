#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where the popup panel goes: under (or above) the tray icon, its right edge
// lined up with the icon's, kept on the screen; next to the point of the
// click when only that is known; at the screen's top-right corner when the
// desktop says neither.
namespace PanelPlacement {

inline constexpr int gap = 4;
// How far past the click the panel starts: clear of a panel bar's icon row
// even when the desktop does not reserve the bar's room on the screen.
inline constexpr int clickClearance = 20;
// A tray lives in a bar along a screen's edge; a click reported further in
// than this is not a point on the screen (some hosts send their own
// widget's coordinates) and is not trusted.
inline constexpr int trayBandDepth = 96;

QPoint place(const QRect &iconGeometry, const QSize &panelSize, const QRect &availableGeometry);

// Off the bar the click came from (below a top bar, above a bottom one, to
// the side of a side one), wholly inside availableGeometry.
QPoint placeAtClick(QPoint click, const QSize &panelSize, const QRect &screenGeometry, const QRect &availableGeometry);

// The click, when it can be the point of a tray icon on this screen.
std::optional<QPoint> trayClick(QPoint click, const QRect &screenGeometry);

} // namespace PanelPlacement
