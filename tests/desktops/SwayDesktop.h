#pragma once

#include "DesktopSession.h"

#include <QImage>
#include <QRect>

#include <optional>

// sway with waybar's tray on a headless output, for one test: its own
// session bus and unlocked gnome-keyring, a throw-away home, and Xwayland.
// sway refuses to run as root, so as root every desktop process (the app
// included) runs as an unprivileged user. A pointer comes from the
// virtual-pointer protocol, keys from wtype, pictures from grim and window
// geometry from sway's own tree.
class SwayDesktop : public DesktopSession
{
public:
    SwayDesktop();

    // The programs missing here, for a skip message.
    static QStringList missingPrograms();

    QString start() override;
    bool startApp(const QString &apiBase) override;

    QStringList registeredItems() const;
    // The centre of the app's icon in waybar's tray, if drawn.
    std::optional<QPoint> iconCentre() const;

    struct Window {
        QRect rect;
        bool focused = false;
    };
    // The app's window titled "TARN", as sway's tree has it.
    std::optional<Window> panelWindow() const;

    QImage screenshot() const;
    bool click(QPoint at, int button);
    // Types the text, then presses the key (an xkb name) if one is given.
    bool type(const QString &text, const QString &thenKey = {});
    bool key(const QString &name);

private:
    QProcessEnvironment environment() const override;
    // As the desktop's user, when the test runs as root.
    QStringList command(const QString &program, const QStringList &arguments) const override;

    bool m_asNobody = false;
    QString m_appCopy;
    QString m_pointerCopy;
    QString m_busAddress;
    QString m_display;
    QString m_swaySocket;
    QProcess *m_pointer = nullptr;
};
