#pragma once

#include "TunnelState.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

// One icon in the desktop's tray, whichever way the tray takes it: what the
// shell shows in it and what the user does to it.
class TrayItem : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void showState(const TunnelState &state) = 0;
    // `label` names the state ("TARN Encrypted"); `detail` may be empty.
    virtual void showToolTip(const QString &label, const QString &detail) = 0;
    // Where the icon is on screen; empty when the tray does not say.
    virtual QRect geometry() const { return {}; }

Q_SIGNALS:
    // A left click: the panel opens, or closes when it is open. The point
    // is the click's, when the tray said where it was.
    void activated(std::optional<QPoint> click);
    // A request that only ever opens the panel.
    void panelRequested(std::optional<QPoint> click);
};
