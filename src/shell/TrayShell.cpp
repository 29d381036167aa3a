#include "TrayShell.h"

#include "PanelWindow.h"
#include "TrayIconPresenter.h"
#include "TarnAppModel.h"

#include <QTimer>

TrayShell::TrayShell(TarnAppModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{
}

TrayShell::~TrayShell() = default;

void TrayShell::start()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        ensurePanel().show();
        return;
    }
    m_tray = new QSystemTrayIcon(this);
    new TrayIconPresenter(m_model, *m_tray, m_tray);
    connect(m_tray, &QSystemTrayIcon::activated, this, &TrayShell::onActivated);
    m_tray->show();
    // Build the panel once the icon is up, so the first click opens it at once.
    QTimer::singleShot(0, this, [this] { ensurePanel(); });
}

void TrayShell::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    ensurePanel().toggleNextTo(m_tray->geometry());
}

void TrayShell::showPanel()
{
    ensurePanel().present();
}

PanelWindow &TrayShell::ensurePanel()
{
    if (!m_panel)
        m_panel = std::make_unique<PanelWindow>(m_model, m_tray ? PanelWindow::Style::Popup : PanelWindow::Style::Window);
    return *m_panel;
}
