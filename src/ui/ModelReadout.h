#pragma once

#include "TarnAppModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// Values of the model that the panel reads in a form QML can type: the
// model publishes the device limit as a 64-bit integer, which QML has no
// name for here.
class ModelReadout : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TarnAppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int deviceLimit READ deviceLimit NOTIFY deviceLimitChanged)

public:
    using QObject::QObject;

    TarnAppModel *model() const { return m_model; }
    void setModel(TarnAppModel *model);
    int deviceLimit() const;

Q_SIGNALS:
    void modelChanged();
    void deviceLimitChanged();

private:
    QPointer<TarnAppModel> m_model;
    QMetaObject::Connection m_limitChanges;
};
