#pragma once

#include "SimHttp.h"

namespace sim {

class ServiceState;
class RequestLog;
class ReplyQueue;
struct Account;

// The interface through which tests and the demo steer the simulator, under
// /_control/. Its own requests are never logged.
class ControlApi
{
public:
    ControlApi(ServiceState &state, RequestLog &log, ReplyQueue &replies);

    static bool isControlPath(const QString &path);
    Reply handle(const Request &request);

private:
    Reply queueReply(const Request &request);
    Reply createAccount();
    Reply credit(const Request &request);
    Reply setPass(const Request &request);
    Reply devices(const Request &request);
    Reply expireSessions(const Request &request);

    Account *accountNamed(const QString &typedNumber);

    ServiceState &m_state;
    RequestLog &m_log;
    ReplyQueue &m_replies;
};

} // namespace sim
