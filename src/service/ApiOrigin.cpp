#include "ApiOrigin.h"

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
    if (passed)
        return stripSlashes(*passed);
    if (environmentValue) {
        const QString trimmed = environmentValue->trimmed();
        if (!trimmed.isEmpty())
            return stripSlashes(trimmed);
    }
    return stripSlashes(QString::fromLatin1(tarn::build::apiOrigin));
}

std::optional<QString> environmentValue()
{
    if (!qEnvironmentVariableIsSet("TARN_API_BASE"))
        return std::nullopt;
    return qEnvironmentVariable("TARN_API_BASE");
}

} // namespace ApiOrigin
