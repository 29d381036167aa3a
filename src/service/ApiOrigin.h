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

// The built-in production origin.
QString production();

// Why the session may not be sent to this origin: only https, or plain http
// to a loopback host or to the one origin the user allowed. Nothing when it
// may, or when the origin is not a URL at all (the request says so itself).
std::optional<QString> transportProblem(const QString &origin, const std::optional<QString> &allowedPlainHttp);

} // namespace ApiOrigin
