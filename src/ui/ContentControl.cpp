/*
 * Sizes flow both ways through this control: the children's implicit sizes and the padding set its
 * implicit size, while its actual size sets the children's geometry. Both item setters go through
 * adopt(), which rewires the signals and then runs updateImplicitSize() and layOut(); the padding
 * setters run the same pair. The children are held in QPointers, so a destroyed one reads as null
 * and counts as zero size.
 */
#include "ContentControl.h"

ContentControl::ContentControl(QQuickItem *parent)
    : QQuickItem(parent)
{ }

void ContentControl::setContentItem(QQuickItem *item)
{
    if (item == m_content)
        return;
    adopt(m_content, item);
    Q_EMIT contentItemChanged();
}

void ContentControl::setBackground(QQuickItem *item)
{
    if (item == m_background)
        return;
    adopt(m_background, item);
    // Puts the background beneath the content whichever of the two was assigned first.
    if (m_background)
        m_background->setZ(-1);
    Q_EMIT backgroundChanged();
}

void ContentControl::setHorizontalPadding(qreal padding)
{
    if (qFuzzyCompare(padding, m_horizontalPadding))
        return;
    m_horizontalPadding = padding;
    updateImplicitSize();
    layOut();
    Q_EMIT paddingChanged();
}

void ContentControl::setVerticalPadding(qreal padding)
{
    if (qFuzzyCompare(padding, m_verticalPadding))
        return;
    m_verticalPadding = padding;
    updateImplicitSize();
    layOut();
    Q_EMIT paddingChanged();
}

// The slot is m_content or m_background by reference, so the assignment below changes the member
// itself, and a null item empties it.
void ContentControl::adopt(QPointer<QQuickItem> &slot, QQuickItem *item)
{
    if (slot)
        disconnect(slot, nullptr, this, nullptr);
    slot = item;
    if (item) {
        item->setParentItem(this);
        connect(item, &QQuickItem::implicitWidthChanged, this, &ContentControl::updateImplicitSize);
        connect(item, &QQuickItem::implicitHeightChanged, this, &ContentControl::updateImplicitSize);
        // A content item that goes away leaves the size it gave.
        connect(item, &QObject::destroyed, this, &ContentControl::updateImplicitSize, Qt::QueuedConnection);
    }
    updateImplicitSize();
    layOut();
}

void ContentControl::updateImplicitSize()
{
    const qreal contentWidth = m_content ? m_content->implicitWidth() : 0;
    const qreal contentHeight = m_content ? m_content->implicitHeight() : 0;
    const qreal backgroundWidth = m_background ? m_background->implicitWidth() : 0;
    const qreal backgroundHeight = m_background ? m_background->implicitHeight() : 0;
    // With content 80 wide and a horizontal padding of 12 the width is 104; a background 90 wide
    // leaves it there, while one 120 wide raises it to 120.
    setImplicitSize(qMax(backgroundWidth, contentWidth + 2 * m_horizontalPadding),
                    qMax(backgroundHeight, contentHeight + 2 * m_verticalPadding));
}

void ContentControl::layOut()
{
    if (m_content) {
        m_content->setPosition({ m_horizontalPadding, m_verticalPadding });
        // A control narrower than its padding would give a negative size: 20 wide with padding 12
        // yields -4, which becomes 0.
        m_content->setSize(
            { qMax<qreal>(0, width() - 2 * m_horizontalPadding), qMax<qreal>(0, height() - 2 * m_verticalPadding) });
    }
    if (m_background) {
        m_background->setPosition({ 0, 0 });
        m_background->setSize(size());
    }
}

void ContentControl::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // Child positions are relative to this item, so a mere move needs no new layout.
    if (newGeometry.size() != oldGeometry.size())
        layOut();
}

void ContentControl::componentComplete()
{
    QQuickItem::componentComplete();
    updateImplicitSize();
    layOut();
}
