#pragma once

#include <QString>

// The distribution's command that installs wireguard-tools, chosen from the
// os-release text by ID, then by each ID_LIKE entry; the apt form otherwise.
namespace InstallCommand {

QString forOsRelease(const QString &osReleaseText);

// Reads the file; an unreadable one gives the apt form.
QString forOsReleaseFile(const QString &path);

} // namespace InstallCommand
