/*
 * Fills one XML template with the bus type, the listen address and an optional service directory,
 * and returns it as UTF-8.
 */
#include "BusConfig.h"

namespace testsupport {

QByteArray busConfig(BusType type, const QString &address, const QString &serviceDirectory)
{
    const QString services = serviceDirectory.isEmpty()
        ? QString()
        : QStringLiteral("  <servicedir>%1</servicedir>\n").arg(serviceDirectory);
    // All three values go in by one arg call, so a percent sequence inside an address is not
    // replaced again.
    return QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>%1</type>
  <listen>%2</listen>
  <auth>EXTERNAL</auth>
%3  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
)")
        .arg(type == BusType::system ? QStringLiteral("system") : QStringLiteral("session"), address, services)
        .toUtf8();
}

} // namespace testsupport
