#pragma once

#include <QByteArray>
#include <QString>

namespace testsupport {

enum class BusType { session, system };

// A dbus-daemon configuration for a bus of a test's own, listening at
// `address` (unix:dir=… or unix:path=…): open to every user and every call,
// watchable by a monitor, and starting services only from
// `serviceDirectory` when one is given.
QByteArray busConfig(BusType type, const QString &address, const QString &serviceDirectory = {});

} // namespace testsupport
