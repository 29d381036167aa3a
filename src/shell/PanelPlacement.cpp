#include "PanelPlacement.h"

#include <algorithm>

namespace PanelPlacement {

QPoint place(const QRect &iconGeometry, const QSize &panelSize, const QRect &availableGeometry)
{
    const QRect &screen = availableGeometry;
    if (!iconGeometry.isValid() || iconGeometry.isEmpty())
        return { screen.right() + 1 - gap - panelSize.width(), screen.top() + gap };

    const int left = std::clamp(iconGeometry.right() + 1 - panelSize.width(), screen.left(),
                                std::max(screen.left(), screen.right() + 1 - panelSize.width()));
    // A tray in the lower half of the screen is a bottom panel: open upwards.
    const bool trayAtBottom = iconGeometry.center().y() > screen.center().y();
    const int top = trayAtBottom ? iconGeometry.top() - gap - panelSize.height() : iconGeometry.bottom() + 1 + gap;
    return { left, std::clamp(top, screen.top(), std::max(screen.top(), screen.bottom() + 1 - panelSize.height())) };
}

} // namespace PanelPlacement
