/*
 * Builds the tray menu once and then keeps its connection entry in step with the model. Clicks go
 * straight out, to the model, the application or the openRequested() signal, and the entry changes
 * only when the model reports back.
 */
#include "TrayMenu.h"

#include "ConnectLabel.h"
#include "TarnAppModel.h"
#include "WireGuardController.h"

#include <QCoreApplication>
#include <QMenu>

TrayMenu::TrayMenu(TarnAppModel &model, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_menu(std::make_unique<QMenu>())
{
    m_open = m_menu->addAction(QStringLiteral("Open TARN"));
    m_connection = m_menu->addAction(QStringLiteral("Connect"));
    m_menu->addSeparator();
    m_quit = m_menu->addAction(QStringLiteral("Quit TARN"));

    connect(m_open, &QAction::triggered, this, &TrayMenu::openRequested);
    connect(m_connection, &QAction::triggered, &m_model, &TarnAppModel::startToggleConnection);
    // Queued, so the application quits from the event loop, after the menu has finished handling
    // the click.
    connect(m_quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    // The model re-publishes its tunnel controller's changes as its own.
    connect(&m_model, &TarnAppModel::changed, this, &TrayMenu::refresh);
    connect(&m_model, &TarnAppModel::isLoadingChanged, this, &TrayMenu::refresh);
    connect(&m_model, &TarnAppModel::isSignedInChanged, this, &TrayMenu::refresh);
    // Replaces the placeholder title and sets the enabled state before the menu is first shown.
    refresh();
}

// Defined here because unique_ptr needs the complete QMenu to delete it, and the header only
// declares it.
TrayMenu::~TrayMenu() = default;

void TrayMenu::refresh()
{
    // The same rule as the panel's connect button: its title, and when it works.
    const ConnectLabel label
        = ConnectLabel::of(m_model.wireGuard()->state(), m_model.isLoading(), m_model.isSignedIn());
    if (m_connection->text() != label.title)
        m_connection->setText(label.title);
    if (m_connection->isEnabled() != label.enabled)
        m_connection->setEnabled(label.enabled);
}
