/*
 * Plays the service's public API over the simulated state. handle() matches a request against a
 * table of routes, resolves the session cookie to an account where the route asks for one, and
 * calls the handler. Handlers check the body, change or read the state and encode a wire record as
 * the reply; failures are ordinary error replies. Creating an account and logging in both start a
 * session and send its cookie, which later requests must bring back. When a peer registry is
 * given, devices are added to and removed from it as well.
 */
#include "ServiceApi.h"

#include "AccountNumber.h"
#include "DeviceKey.h"
#include "PeerRegistry.h"
#include "ServiceState.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace sim {

namespace {

    constexpr qsizetype maxLabelLength = 64;

    // The request body as a JSON object; an empty body counts as {}.
    std::optional<QJsonObject> bodyObject(const QByteArray &body)
    {
        // The deposit address is served to GET and POST by one handler that checks the body, so a
        // request without one must pass.
        if (body.trimmed().isEmpty())
            return QJsonObject();
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return std::nullopt;
        return document.object();
    }

    Reply invalidBody()
    {
        return Reply::error(400, QStringLiteral("invalid_json"), QStringLiteral("Request body must be a JSON object."));
    }

    // Also the answer for a field that is present but not a string.
    Reply missingField(const QString &key)
    {
        return Reply::error(422, QStringLiteral("invalid_request"), key + QStringLiteral(" is required."));
    }

    bool matches(const char *pattern, const QString &path)
    {
        const QString text = QString::fromLatin1(pattern);
        if (!text.endsWith(u'*'))
            return path == text;
        const QString prefix = text.chopped(1);
        if (!path.startsWith(prefix))
            return false;
        const QStringView segment = QStringView(path).mid(prefix.size());
        return !segment.isEmpty() && !segment.contains(u'/');
    }

} // namespace

// `peers` may be null; registering and deleting devices then touch the simulated state alone.
ServiceApi::ServiceApi(ServiceState &state, Options options, PeerRegistry *peers)
    : m_state(state)
    , m_options(std::move(options))
    , m_peers(peers)
{ }

Reply ServiceApi::handle(const Request &request)
{
    // The third column decides what the handler receives: false means a null account, true an
    // account that exists. Handlers that use the account do not check it, so their routes must
    // keep true here.
    static const Route routes[] = {
        { "POST", "/api/auth/anonymous", false, &ServiceApi::createAnonymousAccount },
        { "POST", "/api/auth/token-login", false, &ServiceApi::tokenLogin },
        { "GET", "/api/vpn/regions", false, &ServiceApi::regions },
        { "GET", "/api/vpn/overview", true, &ServiceApi::overview },
        { "POST", "/api/vpn/devices", true, &ServiceApi::registerDevice },
        { "DELETE", "/api/vpn/devices/*", true, &ServiceApi::deleteDevice },
        { "POST", "/api/billing/usdc-address", true, &ServiceApi::depositAddress },
        { "GET", "/api/billing/usdc/address", true, &ServiceApi::depositAddress },
    };

    // Methods of the rows whose path fits but whose method does not. The search goes on after such
    // a row, since another may have the same path. A PUT to /api/vpn/devices ends as a 405 with
    // "Allow: POST".
    QByteArrayList allowed;
    for (const Route &route : routes) {
        if (!matches(route.path, request.path))
            continue;
        if (request.method != route.method) {
            allowed.append(route.method);
            continue;
        }
        Account *account = nullptr;
        if (route.requiresSession) {
            // The session is looked at only once path and method both fit, so an unknown path is a
            // 404 and a wrong method a 405 even without a cookie.
            account = sessionAccount(request);
            if (!account)
                return Reply::error(401, {}, QStringLiteral("Not authenticated."));
        }
        return (this->*route.handler)(request, account);
    }
    if (!allowed.isEmpty()) {
        Reply reply = Reply::error(405, QStringLiteral("method_not_allowed"), {});
        reply.headers.append({ QByteArrayLiteral("Allow"), allowed.join(", ") });
        return reply;
    }
    return Reply::error(404, QStringLiteral("not_found"), {});
}

Account *ServiceApi::sessionAccount(const Request &request) const
{
    for (const auto &[name, value] : request.headers) {
        if (name.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        // One header holds several cookies, separated by semicolons. The first with the right name
        // decides, even if its session is unknown. Only the first '=' splits the pair, so a value
        // may contain more of them.
        for (const QByteArray &pair : value.split(';')) {
            const qsizetype equals = pair.indexOf('=');
            if (equals > 0 && pair.left(equals).trimmed() == sessionCookieName)
                return m_state.accountForSession(QString::fromLatin1(pair.mid(equals + 1).trimmed()));
        }
    }
    return nullptr;
}

Reply ServiceApi::sessionReply(int status, QByteArray body, const QString &session) const
{
    Reply reply = Reply::json(status, std::move(body));
    reply.headers.append(
        { QByteArrayLiteral("Set-Cookie"),
          QByteArray(sessionCookieName) + '=' + session.toLatin1() + QByteArrayLiteral("; Path=/; Secure; HttpOnly") });
    return reply;
}

Reply ServiceApi::createAnonymousAccount(const Request &, Account *)
{
    Account &account = m_state.createAccount();
    AnonymousAccountResponse response;
    response.ok = true;
    // Sent with its dashes; tokenLogin drops them again, so the client can return the number as it
    // got it.
    response.accountToken = account_number::grouped(account.number);
    response.tokenHint = account_number::hint(account.number);
    response.userId = account.userId;
    response.orgId = account.orgId;
    return sessionReply(200, wire::encode(response), m_state.startSession(account));
}

Reply ServiceApi::tokenLogin(const Request &request, Account *)
{
    const auto body = bodyObject(request.body);
    if (!body)
        return invalidBody();
    const QJsonValue token = body->value(QLatin1String("account_token"));
    if (!token.isString())
        return missingField(QStringLiteral("account_token"));
    // A number of the wrong shape is a 422, while a well-formed one that nobody has is a 404, so a
    // client can tell a typing slip from an unknown account.
    const auto digits = account_number::normalised(token.toString());
    if (!digits) {
        return Reply::error(422, QStringLiteral("invalid_account_number"),
                            QStringLiteral("Account number must be 16 digits."));
    }
    Account *account = m_state.findAccount(*digits);
    if (!account) {
        return Reply::error(404, QStringLiteral("account_not_found"),
                            QStringLiteral("No account with this number. Check the 16 digits."));
    }
    const QString session = m_state.startSession(*account);
    TokenLoginResponse response;
    response.ok = true;
    response.orgId = account->orgId;
    response.userId = account->userId;
    response.tokenHint = account_number::hint(account->number);
    // With this option the body leaves the token out and the Set-Cookie header is the only place
    // to find it.
    if (!m_options.cookieOnlyLogin)
        response.sessionToken = session;
    return sessionReply(200, wire::encode(response), session);
}

Reply ServiceApi::regions(const Request &, Account *)
{
    VpnRegionsResponse response;
    response.ok = true;
    response.regions = m_state.regions();
    return Reply::json(200, wire::encode(response));
}

Reply ServiceApi::overview(const Request &, Account *account)
{
    return Reply::json(200, wire::encode(m_state.overview(*account)));
}

Reply ServiceApi::registerDevice(const Request &request, Account *account)
{
    const auto body = bodyObject(request.body);
    if (!body)
        return invalidBody();
    // Only the type is tested, so an empty label passes. The reply names the first field that
    // fails, in this order.
    for (const char *key : { "label", "region_id", "public_key" }) {
        if (!body->value(QLatin1String(key)).isString())
            return missingField(QString::fromLatin1(key));
    }
    // Trimmed before it is cut, so leading blanks don't use up any of the 64 characters.
    const QString label = body->value(QLatin1String("label")).toString().trimmed().left(maxLabelLength);
    const QString regionId = body->value(QLatin1String("region_id")).toString();
    const QString publicKey = body->value(QLatin1String("public_key")).toString();

    // Read again for the response after addDevice, which must therefore leave the regions where
    // they are.
    const VpnRegion *region = m_state.findRegion(regionId);
    if (!region)
        return Reply::error(422, QStringLiteral("unknown_region"), QStringLiteral("Unknown region: %1.").arg(regionId));
    if (!isDevicePublicKey(publicKey)) {
        return Reply::error(422, QStringLiteral("invalid_public_key"),
                            QStringLiteral("public_key must be a base64-encoded 32-byte WireGuard key."));
    }
    // The order of the checks decides the error: a key already in use is reported as a duplicate
    // even when the account is also at its device limit.
    if (m_state.publicKeyInUse(publicKey)) {
        return Reply::error(409, QStringLiteral("duplicate_public_key"),
                            QStringLiteral("This public key is already registered."));
    }
    // With a limit of 5, the fifth device is accepted and the sixth refused.
    if (account->liveDevices().size() >= account->maxDevices()) {
        return Reply::error(
            409, QStringLiteral("device_limit"),
            QStringLiteral("Device limit reached (%1). Revoke a device first.").arg(account->maxDevices()));
    }

    // A reference to the stored device, not a copy, so setting peerActive below changes the state
    // itself. That has to happen before the response takes its copy.
    VpnDevice &device = m_state.addDevice(*account, label, regionId, publicKey);
    if (m_peers) {
        const QString failure = m_peers->addPeer(device);
        if (!failure.isEmpty()) {
            const QString failedId = device.id; // `device` goes with the removal
            // Takes the new device out again, so a failed set-up leaves nothing registered and the
            // client can retry.
            m_state.removeDevice(*account, failedId);
            return Reply::error(503, QStringLiteral("peer_setup_failed"),
                                QStringLiteral("Could not set up the VPN server: %1").arg(failure));
        }
        device.peerActive = true;
    }
    DeviceRegistrationResponse response;
    response.ok = true;
    response.device = device;
    response.region = *region;
    return Reply::json(201, wire::encode(response));
}

Reply ServiceApi::deleteDevice(const Request &request, Account *account)
{
    // The route has ensured that the last segment is not empty. It is decoded after the split, so
    // a %2F becomes part of the id instead of a separator.
    const QString encodedId = request.path.section(u'/', -1);
    const QString id = QUrl::fromPercentEncoding(encodedId.toLatin1());
    VpnDevice *device = m_state.findDevice(*account, id);
    if (!device)
        return Reply::error(404, QStringLiteral("device_not_found"), QStringLiteral("Device not found."));
    // Deleting twice answers the same: the device is gone either way.
    if (!device->revokedAt) {
        if (m_peers) {
            // The device is revoked either way; a peer left behind is the operator's to clean up.
            const QString failure = m_peers->removePeer(*device);
            if (!failure.isEmpty())
                qWarning().noquote() << "tarn-sim: could not remove peer:" << failure;
        }
        // The time marks the device as revoked. A second delete skips this block, leaves the peer
        // registry alone and returns the first time again.
        device->revokedAt = ServiceState::now();
        device->peerActive.reset();
    }
    DeviceDeleteResponse response;
    response.ok = true;
    response.id = device->id;
    response.revokedAt = *device->revokedAt;
    return Reply::json(200, wire::encode(response));
}

Reply ServiceApi::depositAddress(const Request &request, Account *account)
{
    // Nothing is read from the body, but one that is not a JSON object is still refused.
    if (!bodyObject(request.body))
        return invalidBody();
    return Reply::json(200, wire::encode(m_state.depositAddress(*account)));
}

} // namespace sim
