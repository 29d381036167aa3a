#pragma once

#include <QString>

#include <optional>

namespace ApiOrigin {

// The origin every request path is appended to: the one passed in (as given),
// else the environment's value trimmed when it is not blank, else the built-in
// production origin. Slashes are stripped from both ends of the choice.
QString choose(const std::optional<QString> &passed, const std::optional<QString> &environmentValue);

// TARN_API_BASE, or nothing when it is not set.
std::optional<QString> environmentValue();

} // namespace ApiOrigin
