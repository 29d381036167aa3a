#include "TrayShell.h"

#include "PanelWindow.h"
#include "TarnAppModel.h"
#include "TrayClickPoint.h"
#include "TrayIconPresenter.h"
#include "TrayMenu.h"

#include <QTimer>

TrayShell::TrayShell(TarnAppModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{ }

TrayShell::~TrayShell() = default;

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

void TrayShell::dock()
{
    if (m_tray)
        return;
    // The fallback window gives way to the popup that the icon opens.
    m_panel.reset();
    TrayClickPoint::watch();
    m_tray = new QSystemTrayIcon(this);
    new TrayIconPresenter(m_model, *m_tray, m_tray);
    m_menu = std::make_unique<TrayMenu>(m_model);
    m_tray->setContextMenu(m_menu->menu());
    connect(m_menu.get(), &TrayMenu::openRequested, this, &TrayShell::showPanel);
    connect(m_tray, &QSystemTrayIcon::activated, this, &TrayShell::onActivated);
    m_tray->show();
    // Build the panel once the icon is up, so the first click opens it at once.
    QTimer::singleShot(0, this, [this] { ensurePanel(); });
    Q_EMIT docked();
}

void TrayShell::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    ensurePanel().toggleNextTo(m_tray->geometry(), TrayClickPoint::take());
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
