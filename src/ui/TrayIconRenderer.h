#pragma once

#include "TunnelState.h"

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSizeF>
#include <QString>

// The tray icon: a red rounded square with the product's initial and a status
// dot whose colour follows the tunnel (green connected, amber in transition,
// red otherwise). Drawn in full colour as pixmaps, not taken from the
// desktop's icon theme.
namespace TrayIconRenderer {

// Size in device-independent pixels.
inline constexpr QSizeF logicalSize { 22, 18 };

// The icon drawn for `devicePixelRatio` (2 gives 44 x 36 pixels).
QImage makeIcon(const TunnelState &state, qreal devicePixelRatio = 1);
// The icon at 1x and 2x, for the tray.
QIcon makeTrayIcon(const TunnelState &state);

QColor dotColor(const TunnelState &state);
// Tooltip and accessible name of the tray icon.
QString accessibilityLabel(const TunnelState &state);

} // namespace TrayIconRenderer
