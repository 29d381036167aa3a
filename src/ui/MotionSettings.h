#pragma once

#include <QEasingCurve>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class DesktopMotionPreference;

// Motion as the panel reads it: the desktop's reduce-motion choice and the
// tactile press spring.
class MotionSettings : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Motion)
    QML_SINGLETON
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(QEasingCurve tactileEasing READ tactileEasing CONSTANT)
    Q_PROPERTY(int tactileDuration READ tactileDuration CONSTANT)
    Q_PROPERTY(qreal pressedScale READ pressedScale CONSTANT)
    Q_PROPERTY(qreal pressedOpacity READ pressedOpacity CONSTANT)

public:
    explicit MotionSettings(QObject *parent = nullptr);

    // The desktop's choice, read once when the panel first uses it. GNOME's
    // answer comes from gsettings in the background, so it may change once,
    // shortly after; later changes on the desktop are not followed.
    bool reduceMotion() const { return m_reduceMotion; }

    QEasingCurve tactileEasing() const;
    int tactileDuration() const;
    qreal pressedScale() const;
    qreal pressedOpacity() const;

Q_SIGNALS:
    void reduceMotionChanged();

private:
    void setReduceMotion(bool reduceMotion);

    DesktopMotionPreference *m_desktop = nullptr;
    bool m_reduceMotion = false;
};
