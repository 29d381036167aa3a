/*
 * Carries an HTTP request from the socket to whoever answers it and writes the answer back.
 * Control requests, when enabled, are served first and stay out of the log; others are logged,
 * then answered by a queued reply or else by the API. All three work on state the simulator owns.
 */
#include "Simulator.h"

#include "PeerRegistry.h"
#include "SimRegions.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMetaEnum>

namespace sim {

namespace {

    Request fromServerRequest(const QHttpServerRequest &request)
    {
        Request result;
        const QMetaEnum methods = QMetaEnum::fromType<QHttpServerRequest::Method>();
        result.method = QByteArray(methods.valueToKey(int(request.method()))).toUpper();
        // Decoding here would turn "%2F" into a slash and split one path segment in two.
        result.path = request.url().path(QUrl::FullyEncoded);
        result.query = request.url().query(QUrl::FullyEncoded);
        result.headers = request.headers();
        result.body = request.body();
        return result;
    }

} // namespace

// The API gets the pointer from m_peers, as `peers` is empty after the move; m_peers must stay
// declared before m_api.
Simulator::Simulator(const Options &options, bool controlEnabled, std::unique_ptr<PeerRegistry> peers, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_state(serviceRegions(options.wireGuard))
    , m_peers(std::move(peers))
    , m_api(m_state, options, m_peers.get())
{
    if (controlEnabled)
        m_control.emplace(m_state, m_log, m_replies);
}

Simulator::~Simulator() = default;

Reply Simulator::respond(const Request &request)
{
    if (m_control && ControlApi::isControlPath(request.path))
        return m_control->handle(request);
    m_log.record(request);
    if (auto canned = m_replies.take(request.method, request.path))
        return *std::move(canned);
    return m_api.handle(request);
}

bool Simulator::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    const Reply reply = respond(fromServerRequest(request));
    // Returning true without a responder leaves the client waiting; false would lead to
    // missingHandler and its 404.
    if (reply.unanswered)
        return true;
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(QHttpServerResponder::StatusCode(reply.status));
    for (const auto &[name, value] : reply.headers)
        responder.writeHeader(name, value);
    if (reply.sendsLength) {
        responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(reply.body.size()));
        responder.writeBody(reply.body);
        return true;
    }
    responder.writeHeader(QByteArrayLiteral("Connection"), QByteArrayLiteral("close"));
    responder.writeBody(reply.body);
    // Pending bytes are still written before the socket closes, and that close marks the body's
    // end.
    socket->disconnectFromHost();
    return true;
}

void Simulator::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Every request is answered in handleRequest; this is only the interface's due.
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

} // namespace sim
