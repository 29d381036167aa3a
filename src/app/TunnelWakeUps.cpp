/*
 * Wires both wake-up signals to the same tunnel check.
 */
#include "TunnelWakeUps.h"

#include "TarnAppModel.h"

TunnelWakeUps::TunnelWakeUps(TarnAppModel &model)
{
    // Qt drops each connection when either its watch or the model is destroyed.
    QObject::connect(&m_resume, &ResumeWatch::resumed, &model, &TarnAppModel::startCheckTunnelNow);
    QObject::connect(&m_routes, &DefaultRouteWatch::defaultRouteChanged, &model, &TarnAppModel::startCheckTunnelNow);
}
