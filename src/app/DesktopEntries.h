#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The desktop's installed applications, as their .desktop entries describe
// them, for starting one outside the tunnel.
struct DesktopApplication {
    // The entry's id (its path under applications/, "/" as "-").
    QString id;
    QString name;
    QString icon;
    // The program and its arguments, field codes expanded: run without a shell.
    QStringList command;

    friend bool operator==(const DesktopApplication &, const DesktopApplication &) = default;
};

// An Exec value split into arguments by the desktop entry rules (spaces
// between arguments, double quotes with backslash escapes inside), with the
// field codes for files and URLs dropped, %i, %c and %k filled in and %%
// made %. Nothing when it does not fit those rules (an unclosed quote, an
// unknown field code, a field code inside quotes).
std::optional<QStringList> parseExecLine(const QString &exec, const QString &name, const QString &icon,
                                         const QString &entryPath);

// The [Desktop Entry] group of one file: an application shown in menus
// (Type=Application, not NoDisplay or Hidden, not for a terminal, its TryExec
// found), or nothing.
std::optional<DesktopApplication> readDesktopEntry(const QString &path, const QString &id);

// Every application in the applications folders of the data directories
// (the user's first; the first entry of an id wins), sorted by name.
QList<DesktopApplication> installedApplications(const QStringList &dataDirectories);

// $XDG_DATA_HOME then $XDG_DATA_DIRS, with their defaults.
QStringList desktopDataDirectories();
