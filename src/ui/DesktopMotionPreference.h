#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QProcess;

// Whether the desktop asks for reduced motion: GNOME's
// org.gnome.desktop.interface enable-animations, KDE's AnimationDurationFactor
// of 0. False when nothing says so.
// The one place that knows how desktops store this; a port replaces it.
class DesktopMotionPreference : public QObject
{
    Q_OBJECT

public:
    explicit DesktopMotionPreference(QObject *parent = nullptr);
    ~DesktopMotionPreference() override;

    bool reduceMotion() const { return m_reduceMotion; }

    // The output of `gsettings get org.gnome.desktop.interface enable-animations`.
    static std::optional<bool> fromGnomeEnableAnimations(const QByteArray &output);
    // The [KDE] AnimationDurationFactor of a kdeglobals file.
    static std::optional<bool> fromKdeGlobals(const QString &path);

Q_SIGNALS:
    void reduceMotionChanged();

private:
    void askGnome();
    void set(bool reduceMotion);

    bool m_reduceMotion = false;
    QProcess *m_gsettings = nullptr;
};
