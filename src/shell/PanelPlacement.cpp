#include "PanelPlacement.h"

#include <algorithm>

namespace PanelPlacement {

namespace {

    enum class Edge { Top, Bottom, Left, Right };

    // The bar the click came from. A bar whose room the desktop reserves is
    // known; otherwise a click near the top or bottom is taken for a bar
    // there (most bars lie along those edges, and a corner click belongs to
    // them), else the nearest side.
    Edge barEdge(QPoint point, const QRect &screen, const QRect &available)
    {
        if (point.y() < available.top())
            return Edge::Top;
        if (point.y() > available.bottom())
            return Edge::Bottom;
        if (point.x() < available.left())
            return Edge::Left;
        if (point.x() > available.right())
            return Edge::Right;
        const int fromTop = point.y() - screen.top();
        const int fromBottom = screen.bottom() - point.y();
        if (std::min(fromTop, fromBottom) <= trayBandDepth)
            return fromTop <= fromBottom ? Edge::Top : Edge::Bottom;
        return point.x() - screen.left() <= screen.right() - point.x() ? Edge::Left : Edge::Right;
    }

    // Keeps [start, start + length) inside [low, high); the low end wins
    // when the room is too small, so the top (or left) stays reachable.
    int clampInto(int start, int length, int low, int high)
    {
        return std::clamp(start, low, std::max(low, high - length));
    }

} // namespace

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

QPoint placeAtClick(QPoint click, const QSize &panelSize, const QRect &screenGeometry, const QRect &availableGeometry)
{
    const QRect &room = availableGeometry;
    const int width = panelSize.width();
    const int height = panelSize.height();
    int left = click.x() - width / 2;
    int top = click.y() - height / 2;
    switch (barEdge(click, screenGeometry, room)) {
    case Edge::Top:
        top = std::max(room.top() + gap, click.y() + clickClearance);
        break;
    case Edge::Bottom:
        top = std::min(room.bottom() + 1 - gap, click.y() - clickClearance) - height;
        break;
    case Edge::Left:
        left = std::max(room.left() + gap, click.x() + clickClearance);
        break;
    case Edge::Right:
        left = std::min(room.right() + 1 - gap, click.x() - clickClearance) - width;
        break;
    }
    return { clampInto(left, width, room.left(), room.right() + 1),
             clampInto(top, height, room.top(), room.bottom() + 1) };
}

std::optional<QPoint> trayClick(QPoint click, const QRect &screenGeometry)
{
    if (!screenGeometry.contains(click))
        return std::nullopt;
    if (!screenGeometry.adjusted(trayBandDepth, trayBandDepth, -trayBandDepth, -trayBandDepth).contains(click))
        return click;
    return std::nullopt;
}

} // namespace PanelPlacement
