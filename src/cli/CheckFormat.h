#pragma once

#include "LeakCheck.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// What `tarnctl check` prints: one line per check for people, an object
// with every check for scripts.
namespace ctl {

// "PASS  <title>  <detail>", the titles in one column.
QString formatLeakCheck(const QList<leakcheck::Item> &items);
// {"checks": [{"key", "title", "result", "detail"}...], "allPassed": bool}
QJsonObject leakCheckJson(const QList<leakcheck::Item> &items);
// The error that makes the command end with status 1, when a check failed.
std::optional<QString> leakCheckFailure(const QList<leakcheck::Item> &items);

} // namespace ctl
