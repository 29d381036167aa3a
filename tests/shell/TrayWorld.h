#pragma once

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

struct xcb_connection_t;
class QDBusConnection;

// A desktop of its own for one test: a virtual X server (Xvfb), a private
// D-Bus session with an unlocked gnome-keyring, and a throw-away home. It
// starts real tray hosts and the real tarn executable in it, and looks at
// the screen the way a person would: windows, pixels, clicks, keys.
class TrayWorld
{
public:
    enum class Host { XEmbed, StatusNotifier };
    // Where xfce4-panel's bar runs along the screen.
    enum class Edge { Top, Bottom };

    TrayWorld();
    ~TrayWorld();
    TrayWorld(const TrayWorld &) = delete;
    TrayWorld &operator=(const TrayWorld &) = delete;

    // The programs the world needs that are missing here, for a skip message.
    static QStringList missingPrograms();

    // Empty on success, else why the world could not be made.
    QString start(const QString &apiBase);

    // trayer (XEmbed only) or xfce4-panel (StatusNotifierItem and XEmbed);
    // returns once the host is ready to take icons.
    bool startHost(Host host, Edge edge = Edge::Top);
    // Ends the host (its tray and, for xfce4-panel, its watcher on the bus)
    // and starts it again, as a desktop's panel restarts.
    bool restartHost();
    bool startApp();
    // Starts tarn once more and returns its exit status (-1: it did not end).
    int startAgain();
    QString appOutput();

    // Where the host draws its icons, in root coordinates.
    QRect hostArea() const;
    // Pixels of the icon's badge colour inside the host's area.
    int iconPixelsInHost() const;
    // Pixels within a few steps of a colour inside an area of the screen.
    int pixelsNear(const QRect &area, const QColor &colour) const;
    // The centre of the icon's badge inside the host's area, if drawn.
    std::optional<QPoint> iconCentre() const;
    // A viewable top-level window of the app: the panel (360 wide) or a menu.
    std::optional<QRect> panelWindow() const;
    std::optional<QRect> menuWindow() const;
    // A viewable popup menu that is not the app's: the one the host (or its
    // tray plugin's process) draws from the exported menu. At least 60 x 40,
    // room for an entry or two.
    std::optional<QRect> hostMenuWindow() const;

    // The items registered with the StatusNotifierWatcher.
    QStringList registeredItems() const;
    QDBusConnection bus() const;

    QRect screenGeometry() const { return QRect(0, 0, 1024, 768); }
    QImage screenshot() const;
    bool click(QPoint at, int button);
    bool keys(const QStringList &names);

private:
    QProcessEnvironment childEnvironment() const;
    QProcess *launch(const QString &program, const QStringList &arguments);
    std::optional<QRect> appWindow(bool panel) const;

    QTemporaryDir m_scratch;
    QString m_display;
    QString m_busAddress;
    QString m_apiBase;
    xcb_connection_t *m_x = nullptr;
    std::optional<Host> m_host;
    Edge m_edge = Edge::Top;
    QProcess *m_hostProcess = nullptr;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QProcess *m_app = nullptr;
};
