/*
 * Gives a control button behaviour for mouse, keyboard and screen reader. Mouse and Space hold it
 * down and act on release, Return and Enter act on press, and all of them end in click. The
 * pressed state is shared by mouse and Space, while m_spaceHeld records that a Space press began
 * here. Every change to the text or the check settings is passed on through updateAccessible,
 * which can write only after componentComplete has found the accessible object.
 */
#include "TactileControl.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlInfo>
#include <QQmlProperty>

TactileControl::TactileControl(QQuickItem *parent)
    : ContentControl(parent)
{
    // An item accepts no mouse buttons by default, so without this the mouse handlers below would
    // not be called.
    setAcceptedMouseButtons(Qt::LeftButton);
    setActiveFocusOnTab(true);
}

void TactileControl::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    Q_EMIT textChanged();
    updateAccessible();
}

void TactileControl::setCheckable(bool checkable)
{
    if (checkable == m_checkable)
        return;
    m_checkable = checkable;
    Q_EMIT checkableChanged();
    updateAccessible();
}

// Setting the value from code emits only checkedChanged; toggled is kept for clicks.
void TactileControl::setChecked(bool checked)
{
    if (checked == m_checked)
        return;
    m_checked = checked;
    Q_EMIT checkedChanged();
    updateAccessible();
}

void TactileControl::setExclusive(bool exclusive)
{
    if (exclusive == m_exclusive)
        return;
    m_exclusive = exclusive;
    Q_EMIT exclusiveChanged();
    updateAccessible();
}

void TactileControl::click()
{
    if (!isEnabled())
        return;
    // The state flips before toggled and clicked are sent, so handlers of both read the new value.
    // An exclusive control that is not checkable keeps its state here and has to be set through
    // setChecked.
    if (m_checkable) {
        setChecked(!m_checked);
        Q_EMIT toggled();
    }
    Q_EMIT clicked();
}

void TactileControl::componentComplete()
{
    ContentControl::componentComplete();
    // Reached by its QML name, as a QML file would write it; QML has set its
    // own values by now, and those are left alone.
    const QQmlProperty role(this, QStringLiteral("Accessible.role"), qmlContext(this));
    m_accessible = role.object();
    if (!role.isValid() || !m_accessible) {
        qmlWarning(this) << "no Accessible here: a screen reader cannot use this control";
        return;
    }
    // Both are read before the first updateAccessible, which writes them itself. A role or name
    // given in QML is thereby kept, and only what was left unset follows the control.
    m_ownsAccessibleRole = role.read().value<QAccessible::Role>() == QAccessible::NoRole;
    m_ownsAccessibleName = m_accessible->property("name").toString().isEmpty();
    updateAccessible();
}

void TactileControl::mousePressEvent(QMouseEvent *event)
{
    setPressed(true);
    // Accepting the press makes this item the one that receives the moves and the release.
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
    // Worked out first, because the next line clears m_pressed. A press that was cancelled
    // meanwhile gives no click, even if the button is let go over the control.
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
        // Repeats are accepted but ignored, so a held Space neither presses again nor travels on
        // to a parent item.
        if (!event->isAutoRepeat()) {
            m_spaceHeld = true;
            setPressed(true);
        }
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        // Held down, it clicks once, as Space does.
        if (!event->isAutoRepeat())
            click();
        return;
    default:
        QQuickItem::keyPressEvent(event);
    }
}

void TactileControl::keyReleaseEvent(QKeyEvent *event)
{
    // On some platforms a held key sends repeated releases; taking one for the real release would
    // click while Space is still down.
    if (event->key() != Qt::Key_Space || event->isAutoRepeat()) {
        QQuickItem::keyReleaseEvent(event);
        return;
    }
    event->accept();
    // Space went down while another item had the focus, so this release is not the end of a press
    // made here.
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
    // The focus mark is for keyboard users: focus that comes by Tab, Shift+Tab or a shortcut shows
    // it, and focus by mouse does not.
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
    // A control disabled while held must not stay pressed, nor click when Space is let go after it
    // is enabled again.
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

void TactileControl::updateAccessible()
{
    // Setters may run before componentComplete has looked the object up; it calls here itself
    // afterwards, so their values are still written.
    if (!m_accessible)
        return;
    // An exclusive control counts as a choice even when it is not checkable, and Exclusive also
    // wins the role: with both set it is a radio button.
    const bool choice = m_checkable || m_exclusive;
    if (m_ownsAccessibleRole) {
        const QAccessible::Role role = m_exclusive ? QAccessible::RadioButton
            : m_checkable                          ? QAccessible::CheckBox
                                                   : QAccessible::Button;
        m_accessible->setProperty("role", QVariant::fromValue(role));
    }
    if (m_ownsAccessibleName)
        m_accessible->setProperty("name", m_text);
    // A plain button reports neither: even with m_checked true, checked is written as false.
    m_accessible->setProperty("checkable", choice);
    // Written on every change, so a screen reader hears it flip.
    m_accessible->setProperty("checked", choice && m_checked);
}
