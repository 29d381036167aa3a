#pragma once

#include "ControlApi.h"
#include "RecordedTraffic.h"
#include "ServiceApi.h"
#include "ServiceState.h"
#include "SimOptions.h"

#include <QAbstractHttpServer>

#include <memory>
#include <optional>

namespace sim {

class PeerRegistry;

// The simulated service: its HTTP server, its state and, when asked for,
// the control interface.
class Simulator : public QAbstractHttpServer
{
    Q_OBJECT

public:
    // `peers` may be null; otherwise the simulator keeps it.
    Simulator(const Options &options, bool controlEnabled, std::unique_ptr<PeerRegistry> peers,
              QObject *parent = nullptr);
    ~Simulator() override;

    ServiceState &state() { return m_state; }

    // Handles one request as if it had arrived over HTTP.
    Reply respond(const Request &request);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    ServiceState m_state;
    RequestLog m_log;
    ReplyQueue m_replies;
    std::unique_ptr<PeerRegistry> m_peers;
    ServiceApi m_api;
    std::optional<ControlApi> m_control;
};

} // namespace sim
