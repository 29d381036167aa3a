#pragma once

#include "SimHttp.h"
#include "SimOptions.h"

namespace sim {

class ServiceState;
class PeerRegistry;
struct Account;

// The service's public HTTP API over the in-memory state.
class ServiceApi
{
public:
    // `peers` may be null: then devices exist only in memory.
    ServiceApi(ServiceState &state, Options options, PeerRegistry *peers);

    Reply handle(const Request &request);

    static constexpr const char *sessionCookieName = "__Host-tarn_session";

private:
    using Handler = Reply (ServiceApi::*)(const Request &, Account *);
    struct Route {
        const char *method;
        const char *path; // a trailing "*" stands for one path segment
        bool requiresSession;
        Handler handler;
    };

    Account *sessionAccount(const Request &request) const;
    Reply sessionReply(int status, QByteArray body, const QString &session) const;

    Reply createAnonymousAccount(const Request &request, Account *);
    Reply tokenLogin(const Request &request, Account *);
    Reply regions(const Request &request, Account *);
    Reply overview(const Request &request, Account *account);
    Reply registerDevice(const Request &request, Account *account);
    Reply deleteDevice(const Request &request, Account *account);
    Reply depositAddress(const Request &request, Account *account);

    ServiceState &m_state;
    Options m_options;
    PeerRegistry *m_peers;
};

} // namespace sim
