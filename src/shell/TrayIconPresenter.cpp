/*
 * Derives a tray icon's picture and tooltip from the model's tunnel state and reconnecting flag,
 * and remembers what it last drew so that repeated change signals leave the icon alone.
 */
#include "TrayIconPresenter.h"

#include "MenuBarIconRenderer.h"
#include "TarnAppModel.h"
#include "TunnelHealthLine.h"
#include "WireGuardController.h"

#include <QSystemTrayIcon>

TrayIconPresenter::TrayIconPresenter(TarnAppModel &model, QSystemTrayIcon &icon, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_icon(icon)
{
    // The model re-publishes its tunnel controller's changes as its own.
    connect(&m_model, &TarnAppModel::changed, this, &TrayIconPresenter::refresh);
    refresh();
}

void TrayIconPresenter::refresh()
{
    const TunnelState state = m_model.wireGuard()->state();
    const QString health = tunnelHealthLine(state, m_model.isReconnecting());
    if (m_drawnState == state && m_drawnHealth == health)
        return;
    // The health line can change while the state stays the same; then only the tooltip is renewed.
    // On the first call m_drawnState is empty and differs from any state, so the picture is set.
    if (m_drawnState != state)
        m_icon.setIcon(MenuBarIconRenderer::makeTrayIcon(state));
    m_drawnState = state;
    m_drawnHealth = health;
    const QString label = MenuBarIconRenderer::accessibilityLabel(state);
    m_icon.setToolTip(health.isEmpty() ? label : label + u'\n' + health);
}
