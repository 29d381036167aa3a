#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

void Clipboard::copy(const QString &text, const QString &notice, QObject *model) const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
    if (model)
        QMetaObject::invokeMethod(model, "showToast", Q_ARG(QString, notice));
}
