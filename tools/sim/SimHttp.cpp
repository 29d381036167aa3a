/*
 * Looks up request headers and builds JSON replies, with error bodies encoded and passed through
 * the same json helper.
 */
#include "SimHttp.h"

#include "WireRecords.h"

namespace sim {

QByteArray Request::header(const QByteArray &name) const
{
    for (const auto &[headerName, value] : headers) {
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

Reply Reply::json(int status, QByteArray body)
{
    // The final true is sendsLength; the Content-Length header itself is added when the reply is
    // written out.
    return Reply {
        status, { { QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json") } }, std::move(body), true
    };
}

Reply Reply::error(int status, const QString &error, const QString &detail)
{
    ApiErrorBody body;
    if (!error.isEmpty())
        body.error = error;
    if (!detail.isEmpty())
        body.detail = detail;
    return json(status, wire::encode(body));
}

} // namespace sim
