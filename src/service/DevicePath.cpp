/*
 * Turns a device id into its delete path; percent-encoding leaves dots alone, so "." and ".." are
 * refused first.
 */
#include "DevicePath.h"

#include <QUrl>

std::optional<QString> deviceDeletePath(const QString &id)
{
    if (id.isEmpty() || id == u"." || id == u"..")
        return std::nullopt;
    const QByteArray segment = QUrl::toPercentEncoding(id, QByteArrayLiteral("!$&'()*+,:=@"));
    return QStringLiteral("/api/vpn/devices/") + QString::fromLatin1(segment);
}
