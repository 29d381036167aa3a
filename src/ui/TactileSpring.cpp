/*
 * Evaluates the closed-form step response of an underdamped spring and wraps it as a custom
 * QEasingCurve, so that animation progress from 0 to 1 is read as time across settleDuration.
 */
#include "TactileSpring.h"

#include <cmath>
#include <numbers>

namespace TactileSpring {

double stepResponse(double seconds)
{
    if (seconds <= 0)
        return 0;
    const double naturalFrequency = 2 * std::numbers::pi / responseSeconds;
    const double decay = dampingFraction * naturalFrequency;
    // Needs a damping fraction below 1: at 1 this becomes zero and the sine term below divides by
    // it.
    const double dampedFrequency = naturalFrequency * std::sqrt(1 - dampingFraction * dampingFraction);
    return 1
        - std::exp(-decay * seconds)
        * (std::cos(dampedFrequency * seconds) + decay / dampedFrequency * std::sin(dampedFrequency * seconds));
}

namespace {

    qreal easedProgress(qreal progress)
    {
        // Land exactly on the target at the end of the animation.
        if (progress >= 1)
            return 1;
        // Half progress is 0.15 s.
        const double seconds = progress * std::chrono::duration<double>(settleDuration).count();
        return stepResponse(seconds);
    }

} // namespace

QEasingCurve easingCurve()
{
    QEasingCurve curve;
    curve.setCustomType(easedProgress);
    return curve;
}

} // namespace TactileSpring
