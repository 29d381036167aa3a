#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

// One content item inset by its padding, over an optional background that
// fills the control. The control takes its implicit size from the content
// (and the background's, when larger) and lays both out when it is resized.
// Declared children become the content.
class ContentControl : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *contentItem READ contentItem WRITE setContentItem NOTIFY contentItemChanged FINAL)
    Q_PROPERTY(QQuickItem *background READ background WRITE setBackground NOTIFY backgroundChanged FINAL)
    Q_PROPERTY(qreal horizontalPadding READ horizontalPadding WRITE setHorizontalPadding NOTIFY paddingChanged FINAL)
    Q_PROPERTY(qreal verticalPadding READ verticalPadding WRITE setVerticalPadding NOTIFY paddingChanged FINAL)
    Q_CLASSINFO("DefaultProperty", "contentItem")

public:
    explicit ContentControl(QQuickItem *parent = nullptr);

    QQuickItem *contentItem() const { return m_content; }
    void setContentItem(QQuickItem *item);
    QQuickItem *background() const { return m_background; }
    void setBackground(QQuickItem *item);
    qreal horizontalPadding() const { return m_horizontalPadding; }
    void setHorizontalPadding(qreal padding);
    qreal verticalPadding() const { return m_verticalPadding; }
    void setVerticalPadding(qreal padding);

Q_SIGNALS:
    void contentItemChanged();
    void backgroundChanged();
    void paddingChanged();

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;
    void componentComplete() override;

private:
    void adopt(QPointer<QQuickItem> &slot, QQuickItem *item);
    void updateImplicitSize();
    void layOut();

    QPointer<QQuickItem> m_content;
    QPointer<QQuickItem> m_background;
    qreal m_horizontalPadding = 0;
    qreal m_verticalPadding = 0;
};
