/*
 * Goes through the headers in order, and each Set-Cookie value line by line, until one yields a
 * session value; a header that is not UTF-8 is passed over.
 */
#include "SessionCookie.h"

#include "StrictUtf8.h"

namespace SessionCookie {

namespace {

    std::optional<QString> valueInLine(const QString &line)
    {
        const QString marker = QString::fromLatin1(name) + u'=';
        const qsizetype at = line.indexOf(marker);
        if (at < 0)
            return std::nullopt;
        const qsizetype start = at + marker.size();
        const qsizetype semicolon = line.indexOf(u';', start);
        // With "__Host-tarn_session=abc; Path=/" start is 20 and semicolon 23, so 3 characters are
        // taken; with no semicolon, -1 takes the rest of the line.
        QString value = line.mid(start, semicolon < 0 ? -1 : semicolon - start);
        if (value.isEmpty())
            return std::nullopt;
        return value;
    }

} // namespace

std::optional<QString> extract(const QList<QPair<QByteArray, QByteArray>> &headers)
{
    for (const auto &[headerName, headerValue] : headers) {
        if (headerName.toLower() != "set-cookie")
            continue;
        const auto text = strictUtf8(headerValue);
        if (!text)
            continue;
        for (const QString &line : text->split(u'\n')) {
            if (auto value = valueInLine(line))
                return value;
        }
    }
    return std::nullopt;
}

} // namespace SessionCookie
