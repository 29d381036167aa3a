/*
 * Picks the command that installs wireguard-tools from the text of an os-release file. The
 * distribution's own ID is tried first, then its ID_LIKE relatives in order, and the apt command
 * stands in when the file cannot be opened or names nothing known.
 */
#include "InstallCommand.h"

#include <QFile>
#include <QStringList>

namespace InstallCommand {

namespace {

    const QString aptCommand = QStringLiteral("sudo apt install wireguard-tools");

    QString valueOf(const QString &osReleaseText, const QString &key)
    {
        const QString prefix = key + u'=';
        for (const QString &rawLine : osReleaseText.split(u'\n')) {
            const QString line = rawLine.trimmed();
            // The prefix includes the equals sign, so looking for ID matches neither ID_LIKE= nor
            // VERSION_ID=.
            if (!line.startsWith(prefix))
                continue;
            QString value = line.mid(prefix.size()).trimmed();
            // Strips one matching pair of quotes: "ubuntu debian" loses both, while a lone quote
            // stays because the size must be at least 2.
            if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
                value = value.mid(1, value.size() - 2);
            return value;
        }
        return {};
    }

    QString commandForDistribution(const QString &id)
    {
        if (id == u"debian" || id == u"ubuntu")
            return aptCommand;
        if (id == u"fedora" || id == u"rhel")
            return QStringLiteral("sudo dnf install wireguard-tools");
        if (id == u"arch")
            return QStringLiteral("sudo pacman -S wireguard-tools");
        if (id == u"opensuse" || id == u"suse")
            return QStringLiteral("sudo zypper install wireguard-tools");
        return {};
    }

} // namespace

QString forOsRelease(const QString &osReleaseText)
{
    QStringList candidates { valueOf(osReleaseText, QStringLiteral("ID")).toLower() };
    // ID=linuxmint with ID_LIKE="ubuntu debian" gives linuxmint, ubuntu, debian; the first is
    // unknown, so ubuntu decides.
    candidates += valueOf(osReleaseText, QStringLiteral("ID_LIKE")).toLower().split(u' ', Qt::SkipEmptyParts);
    for (const QString &id : candidates) {
        QString command = commandForDistribution(id);
        if (!command.isEmpty())
            return command;
    }
    return aptCommand;
}

QString forOsReleaseFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return aptCommand;
    return forOsRelease(QString::fromUtf8(file.readAll()));
}

} // namespace InstallCommand
