#pragma once

#include "TarnAppModel.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

// The model's device limit as an int for the panel: the model holds it as a
// 64-bit integer, which QML has no type for here.
class DeviceLimit : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(TarnAppModel *model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(int maximum READ maximum NOTIFY maximumChanged)

public:
    using QObject::QObject;

    TarnAppModel *model() const { return m_model; }
    void setModel(TarnAppModel *model);
    int maximum() const;

Q_SIGNALS:
    void modelChanged();
    void maximumChanged();

private:
    QPointer<TarnAppModel> m_model;
    QMetaObject::Connection m_limitChanges;
};
