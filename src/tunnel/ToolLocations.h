#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// Where the WireGuard tools and the root helper are looked for, and how a
// candidate counts as there: an existing file this user may execute.
namespace ToolLocations {

// Where a tool of that name may be installed, in the order it is looked for.
QStringList candidates(const QString &name);
bool isExecutableFile(const QString &path);
std::optional<QString> firstExecutable(const QStringList &candidates);

} // namespace ToolLocations
