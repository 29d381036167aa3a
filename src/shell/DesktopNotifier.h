#pragma once

#include "DesktopAlert.h"

#include <QCoroTask>
#include <QDBusConnection>
#include <QObject>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QSettings;

// Puts alerts on the desktop through the notification server on the session
// bus (org.freedesktop.Notifications), one notification per topic that each
// next alert of the topic replaces. Stays quiet while the panel is showing,
// since the panel tells the same, and when the user turned notifications off.
// The one platform seam between the app's alerts and the desktop.
class DesktopNotifier : public QObject
{
    Q_OBJECT

public:
    // A null settings object means the user's own; panelShowing says whether
    // the panel is on screen right now.
    DesktopNotifier(std::shared_ptr<QSettings> settings, std::function<bool()> panelShowing,
                    QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // Returns at once; the server answers later, or never.
    void show(const DesktopAlert &alert);

    // "tarn.notificationsEnabled", on unless the user turned it off.
    static bool enabled(QSettings &settings);
    static void setEnabled(QSettings &settings, bool enabled);

private:
    struct TopicState {
        // What the server called this topic's last notification; 0 before any.
        quint32 notificationId = 0;
        std::optional<DesktopAlert> lastAlert;
        std::optional<DesktopAlert> waiting;
        bool sending = false;
    };

    TopicState &stateOf(DesktopAlert::Topic topic);
    QCoro::Task<> deliver(DesktopAlert::Topic topic);
    void noteUnavailable(const QString &why);

    std::shared_ptr<QSettings> m_settings;
    std::function<bool()> m_panelShowing;
    QDBusConnection m_bus;
    std::array<TopicState, 2> m_topics;
    bool m_unavailableNoted = false;
};
