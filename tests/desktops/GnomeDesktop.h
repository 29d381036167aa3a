#pragma once

#include "DesktopSession.h"

#include <QImage>
#include <QJsonValue>
#include <QRect>

#include <optional>

// GNOME Shell on a headless Wayland virtual monitor with the AppIndicator
// extension, for one test: private system and session buses, an unlocked
// gnome-keyring and a throw-away home, so nothing of this machine's own
// settings is read or written. A three-line test extension turns on the
// shell's unsafe mode, so the test can look through org.gnome.Shell.Eval
// (windows, the tray item) and org.gnome.Shell.Screenshot, and press keys
// and buttons with Clutter's virtual input devices.
class GnomeDesktop : public DesktopSession
{
public:
    GnomeDesktop();

    static QStringList missingPrograms();

    QString start() override;
    bool startApp(const QString &apiBase) override;

    // The app's item in the top bar (the AppIndicator extension's button).
    std::optional<QRect> trayItem() const;

    struct Window {
        QRect rect;
        bool focused = false;
        // Listed in Alt+Tab and the dash like a window of its own.
        bool inTaskList = true;
    };
    // The app's window titled "TARN", while it is shown.
    std::optional<Window> panelWindow() const;

    // Whether the shell still draws: a frame it is asked for comes within
    // two seconds. A headless shell on a starved machine can stop drawing
    // (and taking input) for good; nothing on its screen is then the app's.
    bool painting() const;

    QImage screenshot() const;
    bool click(QPoint at, int clicks = 1);
    // What the extension sends on a double click, sent straight to the
    // app's item: Activate(x, y).
    bool activateItem(QPoint point) const;
    // Types the text, then presses the key (a Clutter key name) if given.
    bool type(const QString &text, const QString &thenKey = {});

private:
    QProcessEnvironment environment() const override;
    // Runs JavaScript in the shell; its value, if it ran.
    std::optional<QJsonValue> eval(const QString &script) const;

    QString m_display;
    QString m_xauthority;
};
