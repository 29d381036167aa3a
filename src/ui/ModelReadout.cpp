/*
 * Works out the device limit from the model at each call, keeping no copy.
 */
#include "ModelReadout.h"

#include <algorithm>
#include <limits>

ModelReadout::ModelReadout(QObject *model)
    : QObject(model)
    , m_model(qobject_cast<const TarnAppModel *>(model))
{
    if (m_model)
        connect(m_model, &TarnAppModel::maxDevicesChanged, this, &ModelReadout::deviceLimitChanged);
}

int ModelReadout::deviceLimit() const
{
    if (!m_model)
        return 0;
    // Clamping precedes the cast: 3000000000 gives 2147483647, and -1 gives 0.
    return int(std::clamp<qint64>(m_model->maxDevices(), 0, std::numeric_limits<int>::max()));
}
