#include "TrayIconPresenter.h"

#include "TarnAppModel.h"
#include "TrayIconRenderer.h"
#include "TrayItem.h"
#include "TunnelHealthLine.h"
#include "WireGuardController.h"

TrayIconPresenter::TrayIconPresenter(TarnAppModel &model, TrayItem &item, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_item(item)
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
    if (m_drawnState != state)
        m_item.showState(state);
    m_drawnState = state;
    m_drawnHealth = health;
    m_item.showToolTip(TrayIconRenderer::accessibilityLabel(state), health);
}
