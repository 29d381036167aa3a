/*
 * Builds the tray menu's entries on request and turns a chosen id into an action. Only the
 * connection entry is stored: three model signals lead to refresh, which recomputes it and emits
 * entryChanged, so that whoever drew the menu can read the entry again. A chosen id ends in a
 * signal, a call to the model or a queued quit.
 */
#include "TrayMenu.h"

#include "ConnectLabel.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoreApplication>
#include <QMetaObject>

TrayMenu::TrayMenu(TarnAppModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{
    // The model re-publishes its tunnel controller's changes as its own.
    connect(&m_model, &TarnAppModel::changed, this, &TrayMenu::refresh);
    connect(&m_model, &TarnAppModel::isLoadingChanged, this, &TrayMenu::refresh);
    connect(&m_model, &TarnAppModel::isSignedInChanged, this, &TrayMenu::refresh);
    // Replaces the default "Connect" with what the model says now, as no signal may come for a
    // long time.
    refresh();
}

QList<TrayMenuEntry> TrayMenu::entries() const
{
    return {
        { Open, QStringLiteral("Open TARN") },
        m_connection,
        { Separator, {}, true, true },
        { Quit, QStringLiteral("Quit TARN") },
    };
}

std::optional<TrayMenuEntry> TrayMenu::entry(int id) const
{
    for (const TrayMenuEntry &candidate : entries()) {
        if (candidate.id == id)
            return candidate;
    }
    return std::nullopt;
}

void TrayMenu::trigger(int id)
{
    switch (id) {
    case Open:
        Q_EMIT openRequested();
        break;
    case Connection:
        // A host may still show the entry as it was before it was disabled.
        if (m_connection.enabled)
            m_model.startToggleConnection();
        break;
    case Quit:
        // After the host's call has had its answer.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        break;
    default:
        break;
    }
}

void TrayMenu::refresh()
{
    // The same rule as the panel's connect button: its title, and when it works.
    const ConnectLabel label
        = ConnectLabel::of(m_model.wireGuard()->state(), m_model.isLoading(), m_model.isSignedIn());
    if (m_connection.label == label.title && m_connection.enabled == label.enabled)
        return;
    m_connection.label = label.title;
    m_connection.enabled = label.enabled;
    // Sent after both fields are stored, since listeners read the entry back through entry().
    Q_EMIT entryChanged(Connection);
}
