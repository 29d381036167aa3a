#pragma once

#include <QObject>

#include <memory>

class QAction;
class QMenu;
class TarnAppModel;

// The tray icon's menu: Open TARN, Connect or Disconnect as the tunnel's
// state says, and Quit TARN. Hosts that open the menu on a single click
// (GNOME's AppIndicator) show nothing useful without it.
class TrayMenu : public QObject
{
    Q_OBJECT

public:
    explicit TrayMenu(TarnAppModel &model, QObject *parent = nullptr);
    ~TrayMenu() override;

    QMenu *menu() const { return m_menu.get(); }
    QAction *openAction() const { return m_open; }
    QAction *connectionAction() const { return m_connection; }
    QAction *quitAction() const { return m_quit; }

Q_SIGNALS:
    void openRequested();

private:
    void refresh();

    TarnAppModel &m_model;
    std::unique_ptr<QMenu> m_menu;
    QAction *m_open = nullptr;
    QAction *m_connection = nullptr;
    QAction *m_quit = nullptr;
};
