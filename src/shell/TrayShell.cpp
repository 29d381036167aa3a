#include "TrayShell.h"

#include "PanelWindow.h"
#include "StatusNotifierItem.h"
#include "TarnAppModel.h"
#include "TrayIconPresenter.h"
#include "TrayMenu.h"
#include "XEmbedTrayIcon.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// A closed popup that stays closed this long gives its QML back; one opened
// again sooner (the click that closed it was a slip) opens at once.
constexpr int keepClosedPanelMs = 15000;

} // namespace

TrayShell::TrayShell(TarnAppModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{
    m_releaseClosedPanel.setSingleShot(true);
    m_releaseClosedPanel.setInterval(keepClosedPanelMs);
    connect(&m_releaseClosedPanel, &QTimer::timeout, this, &TrayShell::releaseClosedPanel);
}

TrayShell::~TrayShell()
{
    // The panel tells of its closing as it goes, while the timer is here.
    m_panel.reset();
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
    // The panel is built at the first click, not before: in the tray for
    // hours, the app keeps no QML.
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
    if (!m_panel) {
        m_panel
            = std::make_unique<PanelWindow>(m_model, m_tray ? PanelWindow::Style::Popup : PanelWindow::Style::Window);
        if (m_tray)
            connect(m_panel.get(), &QWindow::visibleChanged, this, &TrayShell::onPopupVisibleChanged);
    }
    return *m_panel;
}

void TrayShell::onPopupVisibleChanged(bool visible)
{
    if (visible)
        m_releaseClosedPanel.stop();
    else
        m_releaseClosedPanel.start();
}

void TrayShell::releaseClosedPanel()
{
    if (!m_panel || m_panel->isVisible())
        return;
    m_panel.reset();
    // The panel's QML leaves freed heap behind that glibc keeps mapped.
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}
