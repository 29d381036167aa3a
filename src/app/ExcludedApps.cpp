/*
 * Keeps two lists for the panel: the running programs, read again every three seconds, and the
 * installed applications, read only by refresh. The getters, launch and stop work on these stored
 * copies, so an id or pid absent from the last reading is refused. Both actions start tarnctl as a
 * detached process, so true means that it was started, not that it succeeded. Their effect shows
 * once a later reading finds it.
 */
#include "ExcludedApps.h"

#include "ExcludedList.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

#include <unistd.h>

namespace {

QString findTarnctl()
{
    // The copy beside this program wins over the PATH. The result is empty when neither place has
    // one, and launch and stop then return false.
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/tarnctl");
    return QFileInfo(beside).isExecutable() ? beside : QStandardPaths::findExecutable(QStringLiteral("tarnctl"));
}

} // namespace

ExcludedApps::ExcludedApps(QObject *parent)
    : ExcludedApps(Setup {}, parent)
{ }

ExcludedApps::ExcludedApps(Setup setup, QObject *parent)
    : QObject(parent)
    , m_setup(std::move(setup))
{
    // The search runs once per object, so a tarnctl installed later is not noticed; a path given
    // in the setup is kept unchecked.
    if (m_setup.tarnctl.isEmpty())
        m_setup.tarnctl = findTarnctl();
    refresh();
    m_poll.setInterval(3000);
    connect(&m_poll, &QTimer::timeout, this, &ExcludedApps::refreshPrograms);
    m_poll.start();
}

QString ExcludedApps::summary() const
{
    if (m_programs.isEmpty())
        return {};
    return m_programs.size() == 1 ? QStringLiteral("1 program runs outside the tunnel")
                                  : QStringLiteral("%1 programs run outside the tunnel").arg(m_programs.size());
}

void ExcludedApps::refreshPrograms()
{
    QVariantList programs;
    for (const tarn::exclusion::ExcludedProgram &program : tarn::exclusion::excludedPrograms(::getuid()))
        programs.append(QVariantMap {
            { QStringLiteral("pid"), int(program.pid) },
            { QStringLiteral("name"), QString::fromStdString(program.name) },
        });
    // Stays silent when nothing changed, so views are not rebuilt on each tick. The comparison
    // depends on order, which holds still because excludedPrograms walks its folders sorted.
    if (programs == m_programs)
        return;
    m_programs = programs;
    Q_EMIT changed();
}

QVariantList ExcludedApps::programs() const
{
    return m_programs;
}

QVariantList ExcludedApps::applications() const
{
    QVariantList list;
    for (const DesktopApplication &application : m_applications)
        list.append(QVariantMap {
            { QStringLiteral("id"), application.id },
            { QStringLiteral("name"), application.name },
            { QStringLiteral("icon"), application.icon },
        });
    return list;
}

void ExcludedApps::refresh()
{
    const std::optional<std::string> unavailable = tarn::exclusion::exclusionUnavailable();
    m_unavailable = unavailable ? QString::fromStdString(*unavailable) : QString();
    m_programs.clear();
    refreshPrograms();
    m_applications = installedApplications(m_setup.dataDirectories);
    // Emitted without a comparison, as the applications and the unavailable text may differ even
    // when the programs do not.
    Q_EMIT changed();
}

QStringList ExcludedApps::launchCommand(const DesktopApplication &application) const
{
    // The `--` parts tarnctl's own words from the application's: for `viewer --new` the list is
    // tarnctl, `exclude`, `--`, `viewer`, `--new`.
    return QStringList { m_setup.tarnctl, QStringLiteral("exclude"), QStringLiteral("--") } + application.command;
}

bool ExcludedApps::launch(const QString &id)
{
    for (const DesktopApplication &application : m_applications) {
        if (application.id != id)
            continue;
        const QStringList command = launchCommand(application);
        return !m_setup.tarnctl.isEmpty() && QProcess::startDetached(command.first(), command.mid(1));
    }
    return false;
}

bool ExcludedApps::stop(int pid)
{
    // Only a pid from the last reading is passed on, so a caller cannot name an arbitrary process.
    for (const QVariant &program : m_programs) {
        if (program.toMap().value(QStringLiteral("pid")).toInt() != pid)
            continue;
        return !m_setup.tarnctl.isEmpty()
            && QProcess::startDetached(m_setup.tarnctl,
                                       { QStringLiteral("exclude"), QStringLiteral("--stop"), QString::number(pid) });
    }
    return false;
}
