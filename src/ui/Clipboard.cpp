/*
 * Replaces the clipboard's content with the given text and then has the model show the notice; a
 * null model skips only the notice.
 */
#include "Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

void Clipboard::copy(const QString &text, const QString &notice, TarnAppModel *model) const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear(QClipboard::Clipboard);
    clipboard->setText(text, QClipboard::Clipboard);
    if (model)
        model->showToast(notice);
}
