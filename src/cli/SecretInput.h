#pragma once

#include <QString>

#include <optional>

namespace ctl {

// Reads one line from standard input. On a terminal it asks with `prompt` on
// standard error and does not echo what is typed. Absent at end of input.
std::optional<QString> readSecretLine(const QString &prompt);

} // namespace ctl
