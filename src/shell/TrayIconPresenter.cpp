#include "TrayIconPresenter.h"

#include "MenuBarIconRenderer.h"
#include "TarnAppModel.h"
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
    if (m_drawnState == state)
        return;
    m_drawnState = state;
    m_icon.setIcon(MenuBarIconRenderer::makeTrayIcon(state));
    m_icon.setToolTip(MenuBarIconRenderer::accessibilityLabel(state));
}
