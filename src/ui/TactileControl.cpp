#include "TactileControl.h"

#include <QKeyEvent>
#include <QMouseEvent>

TactileControl::TactileControl(QQuickItem *parent)
    : ContentControl(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
}

void TactileControl::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

void TactileControl::setCheckable(bool checkable)
{
    if (checkable == m_checkable)
        return;
    m_checkable = checkable;
    Q_EMIT checkableChanged();
}

void TactileControl::setChecked(bool checked)
{
    if (checked == m_checked)
        return;
    m_checked = checked;
    Q_EMIT checkedChanged();
}

void TactileControl::click()
{
    if (!isEnabled())
        return;
    if (m_checkable) {
        setChecked(!m_checked);
        Q_EMIT toggled();
    }
    Q_EMIT clicked();
}

void TactileControl::mousePressEvent(QMouseEvent *event)
{
    setPressed(true);
    event->accept();
}

void TactileControl::mouseMoveEvent(QMouseEvent *event)
{
    // Dragged off, the press is let go of; back over the control, it holds again.
    setPressed(contains(event->position()));
    event->accept();
}

void TactileControl::mouseReleaseEvent(QMouseEvent *event)
{
    const bool over = m_pressed && contains(event->position());
    setPressed(false);
    event->accept();
    if (over)
        click();
}

void TactileControl::mouseUngrabEvent()
{
    // Taken away (a flick of the scrolling cards): no click.
    setPressed(false);
}

void TactileControl::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
        if (!event->isAutoRepeat()) {
            m_spaceHeld = true;
            setPressed(true);
        }
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        click();
        return;
    default:
        QQuickItem::keyPressEvent(event);
    }
}

void TactileControl::keyReleaseEvent(QKeyEvent *event)
{
    if (event->key() != Qt::Key_Space || event->isAutoRepeat()) {
        QQuickItem::keyReleaseEvent(event);
        return;
    }
    event->accept();
    if (!m_spaceHeld)
        return;
    m_spaceHeld = false;
    setPressed(false);
    click();
}

void TactileControl::focusInEvent(QFocusEvent *event)
{
    QQuickItem::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    setVisualFocus(reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
                   || reason == Qt::ShortcutFocusReason);
}

void TactileControl::focusOutEvent(QFocusEvent *event)
{
    QQuickItem::focusOutEvent(event);
    // Space let go elsewhere must not click here later.
    if (m_spaceHeld) {
        m_spaceHeld = false;
        setPressed(false);
    }
    setVisualFocus(false);
}

void TactileControl::itemChange(ItemChange change, const ItemChangeData &value)
{
    ContentControl::itemChange(change, value);
    if (change == ItemEnabledHasChanged && !value.boolValue) {
        m_spaceHeld = false;
        setPressed(false);
    }
}

void TactileControl::setPressed(bool pressed)
{
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    Q_EMIT pressedChanged();
}

void TactileControl::setVisualFocus(bool visualFocus)
{
    if (visualFocus == m_visualFocus)
        return;
    m_visualFocus = visualFocus;
    Q_EMIT visualFocusChanged();
}
