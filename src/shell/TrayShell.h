#pragma once

#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

class PanelWindow;
class TarnAppModel;

// The app on the desktop: a tray icon that shows the tunnel's state and opens
// the panel, or, where the desktop has no tray, the panel as a small window.
// The one platform seam between the model and the desktop's tray.
class TrayShell : public QObject
{
    Q_OBJECT

public:
    explicit TrayShell(TarnAppModel &model, QObject *parent = nullptr);
    ~TrayShell() override;

    // Shows the tray icon, or the fallback window when there is no tray.
    void start();
    // Brings the panel up (a second start asked for it).
    void showPanel();

    bool usesTray() const { return m_tray != nullptr; }
    QSystemTrayIcon *trayIcon() const { return m_tray; }
    PanelWindow *panel() const { return m_panel.get(); }

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    PanelWindow &ensurePanel();

    TarnAppModel &m_model;
    QSystemTrayIcon *m_tray = nullptr;
    std::unique_ptr<PanelWindow> m_panel;
};
