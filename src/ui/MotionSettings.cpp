/*
 * Mirrors the desktop's reduce-motion choice into a notifying property and hands the TactileSpring
 * constants to QML as plain values.
 */
#include "MotionSettings.h"

#include "DesktopMotionPreference.h"
#include "TactileSpring.h"

// m_desktop has to stay declared before m_reduceMotion: members are initialised in declaration
// order, and the second is read through the first.
MotionSettings::MotionSettings(QObject *parent)
    : QObject(parent)
    , m_desktop(new DesktopMotionPreference(this))
    , m_reduceMotion(m_desktop->reduceMotion())
{
    connect(m_desktop, &DesktopMotionPreference::reduceMotionChanged, this,
            [this] { setReduceMotion(m_desktop->reduceMotion()); });
}

void MotionSettings::setReduceMotion(bool reduceMotion)
{
    // The desktop may report the value already held; returning here keeps bindings from running
    // again for nothing.
    if (m_reduceMotion == reduceMotion)
        return;
    m_reduceMotion = reduceMotion;
    Q_EMIT reduceMotionChanged();
}

QEasingCurve MotionSettings::tactileEasing() const
{
    return TactileSpring::easingCurve();
}

int MotionSettings::tactileDuration() const
{
    return int(TactileSpring::settleDuration.count());
}

qreal MotionSettings::pressedScale() const
{
    return TactileSpring::pressedScale;
}

qreal MotionSettings::pressedOpacity() const
{
    return TactileSpring::pressedOpacity;
}
