#pragma once

#include <QSettings>
#include <QString>

// Something worth telling the user while the panel is closed.
struct DesktopAlert {
    // Each topic keeps one notification on screen, replaced by its next alert.
    enum class Topic { Tunnel, Account };
    Topic topic = Topic::Tunnel;
    QString summary;
    QString body;

    bool operator==(const DesktopAlert &) const = default;
};

// The setting that turns desktop alerts off, read by whoever shows them; on
// unless the user turned it off.
inline bool desktopAlertsEnabled(const QSettings &settings)
{
    return settings.value(QStringLiteral("tarn.notificationsEnabled"), true).toBool();
}
inline void setDesktopAlertsEnabled(QSettings &settings, bool enabled)
{
    settings.setValue(QStringLiteral("tarn.notificationsEnabled"), enabled);
    settings.sync();
}
