#pragma once

#include <QEasingCurve>

#include <chrono>

// The press spring of every tactile button: response 0.18 s, damping
// fraction 0.82, i.e. the step response of a slightly underdamped oscillator.
namespace TactileSpring {

inline constexpr double responseSeconds = 0.18;
inline constexpr double dampingFraction = 0.82;
// Long enough for the spring to settle within 0.02 % of its target.
inline constexpr std::chrono::milliseconds settleDuration { 300 };

inline constexpr double pressedScale = 0.975;
inline constexpr double pressedOpacity = 0.88;

// Position of the spring (0 at rest, 1 at the target) `seconds` after a step.
double stepResponse(double seconds);

// The step response over settleDuration, as an easing curve for QML animations.
QEasingCurve easingCurve();

} // namespace TactileSpring
