/*
 * Holds the simulator's two kinds of stored traffic: requests kept until cleared, and prepared
 * replies handed out once each.
 */
#include "RecordedTraffic.h"

#include <QJsonObject>

namespace sim {

namespace {
    // The method is upper-cased, so a reply queued for "get" serves a GET. The path must match
    // exactly, and the query is not part of the key.
    QString key(const QByteArray &method, const QString &path)
    {
        return QString::fromLatin1(method.toUpper()) + u' ' + path;
    }
} // namespace

void RequestLog::record(const Request &request)
{
    m_requests.append(request);
}

void RequestLog::clear()
{
    m_requests.clear();
}

QJsonArray RequestLog::toJson() const
{
    QJsonArray entries;
    for (const Request &request : m_requests) {
        QJsonObject headers;
        for (const auto &[name, value] : request.headers) {
            // Lower-casing makes "Accept: a" and "accept: b" one entry, "a, b".
            const QString lowerName = QString::fromLatin1(name).toLower();
            const QString text = QString::fromUtf8(value);
            // Repeated fields fold into one, as HTTP allows.
            headers.insert(
                lowerName,
                headers.contains(lowerName) ? headers.value(lowerName).toString() + QStringLiteral(", ") + text : text);
        }
        entries.append(QJsonObject {
            { QStringLiteral("method"), QString::fromLatin1(request.method) },
            { QStringLiteral("path"), request.path },
            { QStringLiteral("query"), request.query },
            { QStringLiteral("headers"), headers },
            { QStringLiteral("body"), QString::fromUtf8(request.body) },
        });
    }
    return entries;
}

void ReplyQueue::enqueue(const QByteArray &method, const QString &path, const Reply &reply)
{
    m_replies[key(method, path)].enqueue(reply);
}

std::optional<Reply> ReplyQueue::take(const QByteArray &method, const QString &path)
{
    // find() adds no entry for a request that nobody prepared. A queue stays in the hash after its
    // last reply is taken, hence the test for an empty one.
    const auto it = m_replies.find(key(method, path));
    if (it == m_replies.end() || it->isEmpty())
        return std::nullopt;
    return it->dequeue();
}

} // namespace sim
