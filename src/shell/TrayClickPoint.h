#pragma once

#include <QPoint>

#include <optional>

// The point a StatusNotifierItem host sent with its last Activate(x, y):
// Qt answers the call with a bare activated() signal and drops the point,
// so the call is looked at on its way in, just before Qt handles it.
namespace TrayClickPoint {

// Starts looking at incoming calls; once per process, before the icon exists.
void watch();

// The point of an Activate that arrived within the last second, once: a
// later open from the menu or a second start has no click point.
std::optional<QPoint> take();

} // namespace TrayClickPoint
