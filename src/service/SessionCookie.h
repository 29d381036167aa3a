#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace SessionCookie {

inline constexpr auto name = "__Host-tarn_session";

// The session value of the first Set-Cookie line (in any letter case) that
// carries "__Host-tarn_session=" followed by a non-empty value, taken as sent.
// Qt folds repeated Set-Cookie lines into one value separated by line feeds;
// each of those lines is examined in turn.
std::optional<QString> extract(const QList<QPair<QByteArray, QByteArray>> &headers);

} // namespace SessionCookie
