#pragma once

#include "TarnAppModel.h"

#include <QObject>

// Values of the model that the panel reads in a form QML can type: the
// model publishes the device limit as a 64-bit integer, which QML has no
// name for.
class ModelReadout : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int deviceLimit READ deviceLimit NOTIFY deviceLimitChanged)

public:
    explicit ModelReadout(QObject *model);

    int deviceLimit() const;

Q_SIGNALS:
    void deviceLimitChanged();

private:
    const TarnAppModel *m_model = nullptr;
};
