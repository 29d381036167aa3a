#pragma once

#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

// sway with waybar's tray on a headless output, for one test: its own
// session bus and unlocked gnome-keyring, a throw-away home, and Xwayland.
// sway refuses to run as root, so as root every desktop process (the app
// included) runs as an unprivileged user. A pointer comes from the
// virtual-pointer protocol, keys from wtype, pictures from grim and window
// geometry from sway's own tree.
class SwayDesktop
{
public:
    static constexpr int width = 1280;
    static constexpr int height = 800;

    SwayDesktop();
    ~SwayDesktop();
    SwayDesktop(const SwayDesktop &) = delete;
    SwayDesktop &operator=(const SwayDesktop &) = delete;

    // The programs missing here, for a skip message.
    static QStringList missingPrograms();

    // Empty on success, else why the desktop could not be made.
    QString start();
    bool startApp(const QString &apiBase);
    QString appOutput();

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
    QProcessEnvironment environment() const;
    QProcess *launch(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);
    QStringList asDesktopUser(const QString &program, const QStringList &arguments) const;
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr) const;

    QTemporaryDir m_scratch;
    bool m_asNobody = false;
    QString m_appCopy;
    QString m_pointerCopy;
    QString m_busAddress;
    QString m_display;
    QString m_swaySocket;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QProcess *m_pointer = nullptr;
    QProcess *m_app = nullptr;
};
