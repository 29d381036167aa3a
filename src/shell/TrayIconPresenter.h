#pragma once

#include "TunnelState.h"

#include <QObject>

#include <optional>

class TarnAppModel;
class TrayItem;

// Keeps a tray icon's picture and tooltip on the tunnel's state: redrawn on
// every change the model publishes (the live status monitor's included),
// and only when the state really changed.
class TrayIconPresenter : public QObject
{
    Q_OBJECT

public:
    TrayIconPresenter(TarnAppModel &model, TrayItem &item, QObject *parent = nullptr);

private:
    void refresh();

    TarnAppModel &m_model;
    TrayItem &m_item;
    std::optional<TunnelState> m_drawnState;
    QString m_drawnHealth;
};
