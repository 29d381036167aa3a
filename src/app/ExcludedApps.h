#pragma once

#include "DesktopEntries.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

// The panel's "Apps outside the tunnel": the user's programs running outside
// the tunnel (as the cgroups show them), the installed applications that can
// be started so, and the two actions, each through tarnctl (which asks the
// helper, and whose process polkit's answer names).
class ExcludedApps : public QObject
{
    Q_OBJECT
    // [{ pid, name }], the user's own.
    Q_PROPERTY(QVariantList programs READ programs NOTIFY changed)
    // [{ id, name, icon }], sorted by name.
    Q_PROPERTY(QVariantList applications READ applications NOTIFY changed)
    // "2 programs run outside the tunnel", or empty when none do.
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    // Why the feature cannot work here (no cgroup v2), or empty.
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)

public:
    struct Setup {
        // tarnctl beside this program, else on the PATH.
        QString tarnctl;
        QStringList dataDirectories = desktopDataDirectories();
    };

    explicit ExcludedApps(QObject *parent = nullptr);
    ExcludedApps(Setup setup, QObject *parent = nullptr);

    QVariantList programs() const;
    QVariantList applications() const;
    QString unavailableText() const { return m_unavailable; }
    QString summary() const;

    // Reads the programs and the applications again.
    Q_INVOKABLE void refresh();
    // Starts the application with this id outside the tunnel; false when no
    // such application is offered or tarnctl cannot be started.
    Q_INVOKABLE bool launch(const QString &id);
    // Puts the program with this pid back in the tunnel; false when it is
    // not one of the listed programs.
    Q_INVOKABLE bool stop(int pid);

    // What launch runs for an application: tarnctl and its arguments.
    QStringList launchCommand(const DesktopApplication &application) const;

Q_SIGNALS:
    void changed();

private:
    // The programs alone, as a timer reads them: they end by themselves.
    void refreshPrograms();

    Setup m_setup;
    QList<DesktopApplication> m_applications;
    QVariantList m_programs;
    QString m_unavailable;
    QTimer m_poll;
};
