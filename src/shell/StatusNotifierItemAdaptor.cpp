#include "StatusNotifierItemAdaptor.h"

#include "StatusNotifierItem.h"

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierItem &item)
    : QDBusAbstractAdaptor(&item)
    , m_item(item)
{ }

QString StatusNotifierItemAdaptor::id() const
{
    return m_item.id();
}

QString StatusNotifierItemAdaptor::title() const
{
    return m_item.title();
}

StatusNotifierPixmaps StatusNotifierItemAdaptor::iconPixmap() const
{
    return m_item.iconPixmaps();
}

StatusNotifierToolTip StatusNotifierItemAdaptor::toolTip() const
{
    return m_item.toolTip();
}

QDBusObjectPath StatusNotifierItemAdaptor::menu() const
{
    return QDBusObjectPath(StatusNotifierItem::menuPath);
}

void StatusNotifierItemAdaptor::Activate(int x, int y)
{
    m_item.activate({ x, y });
}

void StatusNotifierItemAdaptor::SecondaryActivate(int x, int y)
{
    m_item.secondaryActivate({ x, y });
}

void StatusNotifierItemAdaptor::ContextMenu(int x, int y)
{
    m_item.contextMenu({ x, y });
}

void StatusNotifierItemAdaptor::Scroll(int delta, const QString &orientation)
{
    // Nothing in the app is a quantity to turn up or down.
    Q_UNUSED(delta);
    Q_UNUSED(orientation);
}
