#pragma once

#include "ContentControl.h"

#include <QPointer>

// A control the pointer and the keyboard press: a left click released over
// it, Space (pressed and released), Return or Enter click it; a key held
// down clicks once. It is a tab stop but a pointer click does not take the
// keyboard, and `visualFocus` says the keyboard brought the focus, so only
// then is a ring drawn. A checkable control flips `checked` on a click,
// before `toggled` and `clicked`; otherwise `checked` is whatever it is
// bound to.
// A screen reader meets it as a push button, a check box when checkable, or
// a radio button when `exclusive`, named by its `text`, and its Press and
// Toggle click it. A role or name given in QML (Accessible.role,
// Accessible.name) wins over these.
class TactileControl : public ContentControl
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged FINAL)
    Q_PROPERTY(bool pressed READ isPressed NOTIFY pressedChanged FINAL)
    Q_PROPERTY(bool checkable READ isCheckable WRITE setCheckable NOTIFY checkableChanged FINAL)
    Q_PROPERTY(bool checked READ isChecked WRITE setChecked NOTIFY checkedChanged FINAL)
    // One pick of a group whose `checked` is bound from outside; a click
    // only asks for it.
    Q_PROPERTY(bool exclusive READ isExclusive WRITE setExclusive NOTIFY exclusiveChanged FINAL)
    Q_PROPERTY(bool visualFocus READ hasVisualFocus NOTIFY visualFocusChanged FINAL)

public:
    explicit TactileControl(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool isPressed() const { return m_pressed; }
    bool isCheckable() const { return m_checkable; }
    void setCheckable(bool checkable);
    bool isChecked() const { return m_checked; }
    void setChecked(bool checked);
    bool isExclusive() const { return m_exclusive; }
    void setExclusive(bool exclusive);
    bool hasVisualFocus() const { return m_visualFocus; }

    // What a click does, for a screen reader's Press and Toggle as well.
    Q_INVOKABLE void click();

Q_SIGNALS:
    void textChanged();
    void pressedChanged();
    void checkableChanged();
    void checkedChanged();
    void exclusiveChanged();
    void visualFocusChanged();
    void toggled();
    void clicked();

protected:
    void componentComplete() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private Q_SLOTS:
    // Qt Quick's accessibility calls these by name for a screen reader's
    // Press and Toggle.
    void accessiblePressAction() { click(); }
    void accessibleToggleAction() { click(); }

private:
    void setPressed(bool pressed);
    void setVisualFocus(bool visualFocus);
    void updateAccessible();

    QString m_text;
    bool m_pressed = false;
    bool m_checkable = false;
    bool m_checked = false;
    bool m_exclusive = false;
    bool m_visualFocus = false;
    // The Accessible attached object, and which of its values follow the control.
    QPointer<QObject> m_accessible;
    bool m_ownsAccessibleRole = false;
    bool m_ownsAccessibleName = false;
    // Space holds the control down until it is released.
    bool m_spaceHeld = false;
};
