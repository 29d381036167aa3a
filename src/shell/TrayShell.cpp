#include "TrayShell.h"

#include "PanelWindow.h"
#include "StatusNotifierItem.h"
#include "TarnAppModel.h"
#include "TrayIconPresenter.h"
#include "TrayMenu.h"
#include "XEmbedTrayIcon.h"

#include <QTimer>

TrayShell::TrayShell(TarnAppModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{ }

TrayShell::~TrayShell()
{
    // The icon's menu entries point at the menu; the icon goes first.
    delete m_tray;
}

void TrayShell::start()
{
    if (m_hosts.hostPresent()) {
        dock();
        return;
    }
    // Started before the desktop's tray (an autostart at login can be): a
    // window for now, and the icon as soon as a tray is there.
    ensurePanel().present();
    connect(&m_hosts, &TrayHostWatcher::hostAppeared, this, &TrayShell::dock, Qt::SingleShotConnection);
    m_hosts.watchForHost();
}

TrayItem *TrayShell::makeItem(TrayHostWatcher::Tray tray)
{
    if (tray == TrayHostWatcher::Tray::StatusNotifier) {
        auto item = std::make_unique<StatusNotifierItem>(*m_menu);
        if (item->start())
            return item.release();
    }
    // No host on the bus (or the bus refused the item): an X window in the
    // XEmbed tray, with its own menu.
    return new XEmbedTrayIcon(*m_menu);
}

void TrayShell::dock()
{
    if (m_tray)
        return;
    const TrayHostWatcher::Tray tray = m_hosts.present();
    if (tray == TrayHostWatcher::Tray::None)
        return;
    // The fallback window gives way to the popup that the icon opens.
    m_panel.reset();
    m_menu = std::make_unique<TrayMenu>(m_model);
    connect(m_menu.get(), &TrayMenu::openRequested, this, &TrayShell::showPanel);
    m_tray = makeItem(tray);
    new TrayIconPresenter(m_model, *m_tray, m_tray);
    connect(m_tray, &TrayItem::activated, this,
            [this](std::optional<QPoint> click) { ensurePanel().toggleNextTo(m_tray->geometry(), click); });
    connect(m_tray, &TrayItem::panelRequested, this, &TrayShell::openAt);
    // Build the panel once the icon is up, so the first click opens it at once.
    QTimer::singleShot(0, this, [this] { ensurePanel(); });
    Q_EMIT docked();
}

void TrayShell::openAt(std::optional<QPoint> click)
{
    ensurePanel().showNextTo(m_tray->geometry(), click);
}

void TrayShell::showPanel()
{
    if (m_tray)
        ensurePanel().showNextTo(m_tray->geometry());
    else
        ensurePanel().present();
}

PanelWindow &TrayShell::ensurePanel()
{
    if (!m_panel)
        m_panel
            = std::make_unique<PanelWindow>(m_model, m_tray ? PanelWindow::Style::Popup : PanelWindow::Style::Window);
    return *m_panel;
}
