#pragma once

#include "SimHttp.h"

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QQueue>

#include <optional>

namespace sim {

// Every service request received, oldest first.
class RequestLog
{
public:
    void record(const Request &request);
    void clear();
    // [{"method", "path", "headers": {lower-case name: value}, "body"}]
    QJsonArray toJson() const;

private:
    QList<Request> m_requests;
};

// Canned replies that stand in for the simulated ones: per method and path,
// first queued, first served, each once.
class ReplyQueue
{
public:
    void enqueue(const QByteArray &method, const QString &path, const Reply &reply);
    std::optional<Reply> take(const QByteArray &method, const QString &path);

private:
    QHash<QString, QQueue<Reply>> m_replies;
};

} // namespace sim
