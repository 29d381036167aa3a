/*
 * Picks the base address for the service's requests and judges whether its transport may carry a
 * session. What choose returns has had its outer slashes stripped, and transportProblem strips the
 * allowed plain-HTTP value the same way, so the two can be compared as plain text.
 */
#include "ApiOrigin.h"

#include <QHostAddress>
#include <QUrl>

#include <BuildConfig.h>

namespace ApiOrigin {

namespace {

    QString stripSlashes(QString text)
    {
        qsizetype begin = 0;
        qsizetype end = text.size();
        while (begin < end && text.at(begin) == u'/')
            ++begin;
        while (end > begin && text.at(end - 1) == u'/')
            --end;
        return text.mid(begin, end - begin);
    }

} // namespace

QString choose(const std::optional<QString> &passed, const std::optional<QString> &environmentValue)
{
    // Even an empty passed value wins here, with no fall-through to the environment or production.
    if (passed)
        return stripSlashes(*passed);
    if (environmentValue) {
        const QString trimmed = environmentValue->trimmed();
        if (!trimmed.isEmpty())
            return stripSlashes(trimmed);
    }
    return production();
}

QString production()
{
    return stripSlashes(QString::fromLatin1(tarn::build::apiOrigin));
}

std::optional<QString> transportProblem(const QString &origin, const std::optional<QString> &allowedPlainHttp)
{
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https" && !url.host().isEmpty())
        return std::nullopt;
    if (scheme == u"http") {
        const QString host = url.host().toLower();
        if (host == u"localhost" || QHostAddress(host).isLoopback())
            return std::nullopt;
        if (allowedPlainHttp && stripSlashes(allowedPlainHttp->trimmed()) == origin)
            return std::nullopt;
    }
    return QStringLiteral("The service address %1 is refused: it must begin with https:// (plain http:// only to "
                          "this computer, or to the one address set in TARN_API_ALLOW_HTTP).")
        .arg(origin);
}

std::optional<QString> environmentValue()
{
    if (!qEnvironmentVariableIsSet("TARN_API_BASE"))
        return std::nullopt;
    return qEnvironmentVariable("TARN_API_BASE");
}

} // namespace ApiOrigin
