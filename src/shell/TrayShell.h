#pragma once

#include "TrayHostWatcher.h"

#include <QObject>
#include <QTimer>

#include <memory>

class PanelWindow;
class TarnAppModel;
class TrayItem;
class TrayMenu;

// The app on the desktop: a tray icon that shows the tunnel's state, opens
// the panel and carries a menu; or, while the desktop has no tray, the panel
// as a small window that gives way to the icon as soon as a tray appears.
// The one platform seam between the model and the desktop's tray.
class TrayShell : public QObject
{
    Q_OBJECT

public:
    explicit TrayShell(TarnAppModel &model, QObject *parent = nullptr);
    ~TrayShell() override;

    // Shows the tray icon, or the fallback window until a tray appears.
    void start();
    // Brings the panel up (a second start or the menu asked for it).
    void showPanel();

    bool usesTray() const { return m_tray != nullptr; }
    TrayItem *trayItem() const { return m_tray; }
    TrayMenu *trayMenu() const { return m_menu.get(); }
    PanelWindow *panel() const { return m_panel.get(); }

Q_SIGNALS:
    // The icon is in the tray (at start, or when a tray appeared later).
    void docked();

private:
    void dock();
    TrayItem *makeItem(TrayHostWatcher::Tray tray);
    void openAt(std::optional<QPoint> click);
    PanelWindow &ensurePanel();
    void onPopupVisibleChanged(bool visible);
    void releaseClosedPanel();

    TarnAppModel &m_model;
    TrayHostWatcher m_hosts;
    std::unique_ptr<TrayMenu> m_menu;
    TrayItem *m_tray = nullptr;
    std::unique_ptr<PanelWindow> m_panel;
    QTimer m_releaseClosedPanel;
};
