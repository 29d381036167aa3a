#pragma once

#include "TrayItem.h"

#include <memory>

class QMenu;
class QSystemTrayIcon;
class TrayMenu;

// The icon for a tray that only takes X windows (the XEmbed system tray),
// where no host draws the menu: Qt's widget tray icon with a menu of the
// app's own. Made only on such a desktop.
class XEmbedTrayIcon : public TrayItem
{
    Q_OBJECT

public:
    explicit XEmbedTrayIcon(TrayMenu &menu, QObject *parent = nullptr);
    ~XEmbedTrayIcon() override;

    void showState(const TunnelState &state) override;
    void showToolTip(const QString &label, const QString &detail) override;
    QRect geometry() const override;

private:
    void buildMenu();

    TrayMenu &m_entries;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_icon = nullptr;
};
