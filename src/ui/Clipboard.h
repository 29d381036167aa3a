#pragma once

#include "TarnAppModel.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// Every copy button of the panel: replaces the clipboard's content with one
// plain-text string and shows the button's notice through the model.
class Clipboard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE void copy(const QString &text, const QString &notice, TarnAppModel *model) const;
};
