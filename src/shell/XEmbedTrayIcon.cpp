/*
 * Shows the tray icon and its menu through Qt's widget classes. The menu's entries are copied into
 * actions once, at construction; after that a chosen action goes back to TrayMenu by id, and
 * entryChanged updates the matching action in place. The icon stays hidden until the first
 * showState.
 */
#include "XEmbedTrayIcon.h"

#include "TrayIconRenderer.h"
#include "TrayMenu.h"

#include <QMenu>
#include <QSystemTrayIcon>

XEmbedTrayIcon::XEmbedTrayIcon(TrayMenu &menu, QObject *parent)
    : TrayItem(parent)
    , m_entries(menu)
    , m_menu(std::make_unique<QMenu>())
    , m_icon(new QSystemTrayIcon(this))
{
    buildMenu();
    // The icon does not take ownership of the menu; m_menu does that.
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The icon is an X window of the app's own: its place is known and
        // no click point is needed.
        if (reason == QSystemTrayIcon::Trigger)
            Q_EMIT activated(std::nullopt);
    });
}

// Defined here because destroying m_menu needs the complete QMenu, which the header only declares.
XEmbedTrayIcon::~XEmbedTrayIcon() = default;

void XEmbedTrayIcon::buildMenu()
{
    for (const TrayMenuEntry &entry : m_entries.entries()) {
        if (entry.separator) {
            m_menu->addSeparator();
            continue;
        }
        QAction *action = m_menu->addAction(entry.label);
        action->setEnabled(entry.enabled);
        // Copied, because the list behind entry is gone when the lambdas run.
        const int id = entry.id;
        connect(action, &QAction::triggered, &m_entries, [this, id] { m_entries.trigger(id); });
        // With the action as context, the connection ends with the action, even if TrayMenu lives
        // on.
        connect(&m_entries, &TrayMenu::entryChanged, action, [this, action, id](int changed) {
            if (changed != id)
                return;
            if (const std::optional<TrayMenuEntry> now = m_entries.entry(id)) {
                action->setText(now->label);
                action->setEnabled(now->enabled);
            }
        });
    }
}

void XEmbedTrayIcon::showState(const TunnelState &state)
{
    m_icon->setIcon(TrayIconRenderer::makeTrayIcon(state));
    // Docked with its first picture, never as an empty square.
    if (!m_icon->isVisible())
        m_icon->show();
}

void XEmbedTrayIcon::showToolTip(const QString &label, const QString &detail)
{
    m_icon->setToolTip(detail.isEmpty() ? label : label + u'\n' + detail);
}

QRect XEmbedTrayIcon::geometry() const
{
    return m_icon->geometry();
}
