#pragma once

#include "TunnelState.h"

#include <QObject>

#include <optional>

class QSystemTrayIcon;
class TarnAppModel;

// Keeps a tray icon's picture and tooltip on the tunnel's state: redrawn on
// every change the model publishes (the live status monitor's included),
// and only when the state really changed.
class TrayIconPresenter : public QObject
{
    Q_OBJECT

public:
    TrayIconPresenter(TarnAppModel &model, QSystemTrayIcon &icon, QObject *parent = nullptr);

private:
    void refresh();

    TarnAppModel &m_model;
    QSystemTrayIcon &m_icon;
    std::optional<TunnelState> m_drawnState;
    QString m_drawnHealth;
};
