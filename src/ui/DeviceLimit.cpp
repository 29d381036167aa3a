/*
 * Passes the model's device limit on as an int, forwarding the model's change signal.
 */
#include "DeviceLimit.h"

#include <algorithm>
#include <limits>

void DeviceLimit::setModel(TarnAppModel *model)
{
    if (m_model == model)
        return;
    // Without this, a replaced model would go on triggering maximumChanged.
    disconnect(m_limitChanges);
    m_model = model;
    if (m_model)
        m_limitChanges = connect(m_model, &TarnAppModel::maxDevicesChanged, this, &DeviceLimit::maximumChanged);
    Q_EMIT modelChanged();
    Q_EMIT maximumChanged();
}

int DeviceLimit::maximum() const
{
    if (!m_model)
        return 0;
    return int(std::clamp<qint64>(m_model->maxDevices(), 0, std::numeric_limits<int>::max()));
}
