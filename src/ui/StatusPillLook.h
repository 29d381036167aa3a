#pragma once

#include "TunnelState.h"

#include <QColor>
#include <QString>

// How the header's status pill shows a tunnel state. An error looks like
// standby: the pill never shows the error's message.
struct StatusPillLook {
    QString label;
    QColor dot;
    QColor labelColor;
    QColor fill;
    QColor border;

    friend bool operator==(const StatusPillLook &, const StatusPillLook &) = default;
};

StatusPillLook statusPillLook(const TunnelState &state);
