/*
 * Builds the ordered list of paths where a tool may be and picks the first that is a file this
 * user may execute; PATH plays no part.
 */
#include "ToolLocations.h"

#include "HelperProtocol.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace ToolLocations {

QStringList candidates(const QString &name)
{
    // A locally built tool first; then the system's folders, as the root helper searches them.
    QStringList candidates { QStringLiteral("/usr/local/bin/") + name };
    for (const std::string_view directory : tarn::helper::systemToolDirectories)
        candidates.append(QString::fromLatin1(directory.data(), static_cast<qsizetype>(directory.size())) + u'/'
                          + name);
    return candidates;
}

bool isExecutableFile(const QString &path)
{
    // The file test is needed because a folder that can be entered passes X_OK as well. Symbolic
    // links are followed by both tests.
    return QFileInfo(path).isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

std::optional<QString> firstExecutable(const QStringList &candidates)
{
    for (const QString &candidate : candidates) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace ToolLocations
