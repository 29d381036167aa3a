#pragma once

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

// The setting that turns desktop alerts off, read by whoever shows them.
inline constexpr auto notificationsEnabledKey = "tarn.notificationsEnabled";
