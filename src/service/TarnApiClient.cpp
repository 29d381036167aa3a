#include "TarnApiClient.h"

#include "ApiOrigin.h"
#include "CopyableValues.h"
#include "DeviceEnrolment.h"
#include "DeviceLabel.h"
#include "DevicePath.h"
#include "HostLookup.h"
#include "HttpFailure.h"
#include "KeychainStore.h"
#include "NoCookieJar.h"
#include "ServiceRoute.h"
#include "SessionCookie.h"
#include "TarnApiError.h"
#include "WireGuardConfig.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto userAgent = "TARN-Linux/1.0.0";
// Every reply the service sends is a few KiB; nothing larger is taken in.
constexpr qint64 maxReplyBytes = qint64(1024) * 1024;
constexpr int maxRedirects = 5;

QByteArray jsonBody(const QJsonObject &fields)
{
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

// Qt's own text for a request that ended because its client went away.
QString cancelledText()
{
    return QCoreApplication::translate("QNetworkReply", "Operation canceled");
}

// A failure with an HTTP status is a reply: Qt's proxy, content, protocol and
// server codes only mirror that status. Without a status, or when the
// transfer itself broke (codes below the proxy range), it is the network's.
bool isNetworkFailure(QNetworkReply::NetworkError error, bool hasHttpStatus)
{
    if (error == QNetworkReply::NoError)
        return false;
    return !hasHttpStatus || error < QNetworkReply::ProxyConnectionRefusedError;
}

QString seconds(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0);
}

// The address is paid to and drawn as a QR code: it must be one plain token.
UsdcAddressResponse checkedDeposit(UsdcAddressResponse deposit)
{
    if (!CopyableValues::isDepositAddress(deposit.address))
        throw TarnApiError::refused(QStringLiteral("The service sent a deposit address that is not valid."));
    return deposit;
}

// Why the client gave up on a reply before it was complete.
enum class Abandoned { No, Idle, Total, TooLarge };

// GET and DELETE through their own calls so that non-HTTP schemes answer too;
// a POST without a body must not get Qt's default form Content-Type.
QNetworkReply *send(QNetworkAccessManager &network, const QNetworkRequest &request, const QByteArray &method,
                    const std::optional<QByteArray> &body)
{
    if (body)
        return network.sendCustomRequest(request, method, *body);
    if (method == "GET")
        return network.get(request);
    if (method == "DELETE")
        return network.deleteResource(request);
    return network.sendCustomRequest(request, method);
}

} // namespace

TarnApiClient::TarnApiClient(Options options, QObject *parent)
    : QObject(parent)
    , m_baseUrl(ApiOrigin::choose(options.origin, std::nullopt))
    , m_options(std::move(options))
    , m_network(new QNetworkAccessManager(this))
    , m_addresses(m_options.settings)
{
    // No disk cache is ever set, and the jar neither stores nor sends.
    m_network->setCookieJar(new NoCookieJar(m_network));
}

TarnApiClient::~TarnApiClient() = default;

void TarnApiClient::setLookupRoute(LookupRoute route, QStringList serviceLetThrough)
{
    m_route = route;
    m_serviceLetThrough = std::move(serviceLetThrough);
    if (!lookupsAreSafe(route))
        m_serviceAddressesDue = true;
}

QNetworkRequest TarnApiClient::toAddress(QNetworkRequest request, const QString &address)
{
    QUrl url = request.url();
    const QString name = url.host();
    QByteArray authority = QUrl::toAce(name);
    if (url.port() != -1)
        authority += ':' + QByteArray::number(url.port());
    url.setHost(address);
    request.setUrl(url);
    // SNI and the certificate check go by the name, never by the address.
    request.setPeerVerifyName(name);
    request.setRawHeader("Host", authority);
    // HTTP/2 would take its authority from the URL, which names the address.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    return request;
}

QNetworkRequest TarnApiClient::routed(QNetworkRequest request)
{
    const QString host = request.url().host();
    // Learnt on the side: the request itself goes by name meanwhile.
    if (lookupsAreSafe(m_route) && m_serviceAddressesDue && !isAddressLiteral(host))
        learnServiceAddresses();
    const ServiceRoute route = chooseServiceRoute(m_route, host, m_addresses.recall(AddressMemory::Kind::Service, host),
                                                  m_serviceLetThrough);
    if (route.refusal)
        throw TarnApiError::refused(*route.refusal);
    return route.address ? toAddress(request, *route.address) : request;
}

QCoro::Task<> TarnApiClient::learnServiceAddresses()
{
    QPointer<TarnApiClient> self(this);
    const QString host = QUrl(m_baseUrl).host();
    m_serviceAddressesDue = false;
    const HostLookupResult found = co_await lookUpHost(host, m_lookups.ids);
    if (!self)
        co_return;
    // Nothing learnt keeps what was known; the next request tries again.
    if (found.addresses.isEmpty()) {
        m_serviceAddressesDue = true;
        co_return;
    }
    m_addresses.remember(AddressMemory::Kind::Service, host, found.addresses);
}

QCoro::Task<> TarnApiClient::learnEndpointAddresses(QStringList hosts)
{
    QPointer<TarnApiClient> self(this);
    if (!lookupsAreSafe(m_route))
        co_return;
    hosts.removeDuplicates();
    hosts.removeIf([](const QString &host) { return host.isEmpty() || isAddressLiteral(host); });
    std::vector<QCoro::Task<HostLookupResult>> lookups;
    for (const QString &host : std::as_const(hosts))
        lookups.push_back(lookUpHost(host, m_lookups.ids));
    for (qsizetype i = 0; i < hosts.size(); ++i) {
        const HostLookupResult found = co_await std::move(lookups[std::size_t(i)]);
        if (!self)
            co_return;
        if (!found.addresses.isEmpty())
            self->m_addresses.remember(AddressMemory::Kind::Endpoint, hosts.at(i), found.addresses);
    }
}

void TarnApiClient::dropIdleConnections()
{
    m_network->clearConnectionCache();
}

QString TarnApiClient::wireGuardConfigPath() const
{
    return WireGuardConfig::path(m_options.homePath);
}

std::optional<QString> TarnApiClient::originProblem() const
{
    return ApiOrigin::transportProblem(m_baseUrl, m_options.allowedPlainHttpOrigin);
}

std::optional<QString> TarnApiClient::extractSessionCookie(const QList<QNetworkReply::RawHeaderPair> &headers)
{
    return SessionCookie::extract(headers);
}

void TarnApiClient::forgetSession()
{
    KeychainStore::forget(QString::fromLatin1(KeychainStore::Account::sessionCookie));
    KeychainStore::forget(QString::fromLatin1(KeychainStore::Account::sessionOrigin));
}

template<typename Record> Record TarnApiClient::decodeOrThrow(const QByteArray &body)
{
    auto decoded = wire::decode<Record>(body);
    if (!decoded)
        throw TarnApiError::decodingFailed(decoded.error);
    return std::move(*decoded.value);
}

QCoro::Task<TarnApiClient::RawReply> TarnApiClient::rawRequest(QString path, QByteArray method,
                                                               std::optional<QByteArray> body, bool requiresAuth)
{
    const QNetworkRequest request = routed(prepareRequest(path, body.has_value()));
    QPointer<QNetworkAccessManager> network = m_network;
    const Options options = m_options;
    if (!requiresAuth)
        co_return co_await exchange(network, options, request, method, body);

    QPointer<TarnApiClient> self(this);
    const auto session = co_await sessionForThisOrigin();
    if (!session || session->isEmpty())
        throw TarnApiError::unauthorized();
    try {
        co_return co_await exchange(network, options, withSession(request, *session), method, body);
    } catch (const TarnApiError &error) {
        if (error.kind() != TarnApiError::Kind::Unauthorized)
            throw;
    }

    // The session is kept in memory after its first read, so a sign-in by
    // another process since then shows only now: the request goes once more
    // with the session the keychain holds today, as it would have at first.
    forgetSession();
    if (!self)
        throw NetworkError(cancelledText());
    const auto current = co_await self->sessionForThisOrigin();
    if (!current || current->isEmpty() || *current == *session) {
        // Not kept either: whoever signs in next is seen at the next request.
        forgetSession();
        throw TarnApiError::unauthorized();
    }
    try {
        co_return co_await exchange(network, options, withSession(request, *current), method, body);
    } catch (const TarnApiError &error) {
        if (error.kind() == TarnApiError::Kind::Unauthorized)
            forgetSession();
        throw;
    }
}

QNetworkRequest TarnApiClient::prepareRequest(const QString &path, bool hasBody) const
{
    const QUrl url(m_baseUrl + path, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw TarnApiError::invalidUrl();

    if (const auto problem = originProblem())
        throw TarnApiError::refused(*problem);

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", userAgent);
    // Redirects are followed here, not by Qt: its own following can send the
    // first request a second time on the same connection and hand that
    // answer to the reply. The session cookie is a header of our own; it
    // must not follow a redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (hasBody)
        request.setRawHeader("Content-Type", "application/json");
    return request;
}

QNetworkRequest TarnApiClient::withSession(QNetworkRequest request, const QString &session)
{
    request.setRawHeader("Cookie", QByteArray(SessionCookie::name) + '=' + session.toUtf8());
    return request;
}

QCoro::Task<TarnApiClient::RawReply> TarnApiClient::exchange(QPointer<QNetworkAccessManager> network, Options options,
                                                             QNetworkRequest request, QByteArray method,
                                                             std::optional<QByteArray> body)
{
    if (!network)
        throw NetworkError(cancelledText());

    const auto totalTimeoutError = [&options] {
        return NetworkError(
            QStringLiteral("The service did not finish answering within %1 s.").arg(seconds(options.totalTimeout)));
    };
    // One limit for the whole request, redirects included: each hop gets what
    // is left, so a chain of them cannot stretch the wait to a multiple.
    const QDeadlineTimer whole(options.totalTimeout);
    for (int redirects = 0;;) {
        const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(whole.remainingTimeAsDuration());
        if (remaining <= 0ms)
            throw totalTimeoutError();
        QPointer<QNetworkReply> reply = send(*network, request, method, body);
        const auto release = qScopeGuard([reply] {
            if (reply)
                reply->deleteLater();
        });
        auto abandoned = std::make_shared<Abandoned>(Abandoned::No);
        const auto abandon = [reply, abandoned](Abandoned why) {
            if (*abandoned != Abandoned::No || !reply)
                return;
            *abandoned = why;
            reply->abort();
        };
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, reply.get(), [abandon] { abandon(Abandoned::Total); });
        deadline.start(remaining);
        // Restarted by every sign of progress; a silent peer ends the request.
        QTimer idle;
        idle.setSingleShot(true);
        connect(&idle, &QTimer::timeout, reply.get(), [abandon] { abandon(Abandoned::Idle); });
        idle.start(options.idleTimeout);
        const auto progressed = [&idle, idleTimeout = options.idleTimeout] { idle.start(idleTimeout); };
        connect(reply.get(), &QNetworkReply::uploadProgress, &idle, progressed);
        connect(reply.get(), &QNetworkReply::metaDataChanged, &idle, [reply, abandon, progressed] {
            progressed();
            if (reply && reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxReplyBytes)
                abandon(Abandoned::TooLarge);
        });
        connect(reply.get(), &QNetworkReply::downloadProgress, &idle, [abandon, progressed](qint64 received, qint64) {
            progressed();
            if (received > maxReplyBytes)
                abandon(Abandoned::TooLarge);
        });

        co_await reply.get();
        if (!reply)
            throw NetworkError(cancelledText());

        switch (*abandoned) {
        case Abandoned::Idle:
            throw NetworkError(QStringLiteral("The service sent nothing for %1 s.").arg(seconds(options.idleTimeout)));
        case Abandoned::Total:
            throw totalTimeoutError();
        case Abandoned::TooLarge:
            throw TarnApiError::refused(QStringLiteral("Response too large."));
        case Abandoned::No:
            break;
        }

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const int redirectStatus = statusAttribute.toInt();
        const QByteArray location = reply->rawHeader("Location");
        if (reply->error() == QNetworkReply::NoError && !location.isEmpty()
            && (redirectStatus == 301 || redirectStatus == 302 || redirectStatus == 303 || redirectStatus == 307
                || redirectStatus == 308)) {
            QUrl target = reply->url().resolved(QUrl::fromEncoded(location));
            const QUrl from = request.url();
            // Sent to an address under the origin's name, the origin's own
            // links name the origin: they go to the same address.
            if (!request.peerVerifyName().isEmpty() && target.host() == request.peerVerifyName().toLower())
                target.setHost(from.host());
            if (target.scheme() != from.scheme() || target.host() != from.host() || target.port() != from.port())
                throw NetworkError(QStringLiteral("The service redirected to another address; not followed."));
            if (++redirects > maxRedirects)
                throw NetworkError(QStringLiteral("The service redirected too many times."));
            request.setUrl(target);
            // 307 and 308 repeat the request as it was; the others fetch the new place.
            if (redirectStatus != 307 && redirectStatus != 308 && method != "GET") {
                method = "GET";
                body.reset();
                request.setRawHeader("Content-Type", QByteArray());
            }
            continue;
        }
        if (isNetworkFailure(reply->error(), statusAttribute.isValid()))
            throw NetworkError(reply->errorString());
        if (!statusAttribute.isValid())
            throw TarnApiError::httpError(0, QStringLiteral("Invalid network response."));

        const int status = statusAttribute.toInt();
        if (status == 401)
            throw TarnApiError::unauthorized();
        const QByteArray replyBody = reply->readAll();
        if (replyBody.size() > maxReplyBytes)
            throw TarnApiError::refused(QStringLiteral("Response too large."));
        if (status < 200 || status > 299)
            throw TarnApiError::httpError(status, httpFailureMessage(status, replyBody));
        co_return RawReply { status, reply->rawHeaderPairs(), replyBody };
    }
}

QCoro::Task<std::optional<QString>> TarnApiClient::sessionForThisOrigin()
{
    // Copied first: the client may be gone by the time the keychain answers.
    const QString ourOrigin = m_baseUrl;
    auto session = co_await KeychainStore::read(QString::fromLatin1(KeychainStore::Account::sessionCookie));
    if (!session)
        co_return std::nullopt;
    // A session kept before origins were recorded was made with the production one.
    const auto origin = co_await KeychainStore::read(QString::fromLatin1(KeychainStore::Account::sessionOrigin));
    if (origin.value_or(ApiOrigin::production()) != ourOrigin)
        co_return std::nullopt;
    co_return session;
}

QCoro::Task<bool> TarnApiClient::sessionBelongsElsewhere()
{
    QPointer<TarnApiClient> self(this);
    const auto session = co_await KeychainStore::read(QString::fromLatin1(KeychainStore::Account::sessionCookie));
    if (!session)
        co_return false;
    if (!self)
        throw NetworkError(cancelledText());
    const auto ours = co_await self->sessionForThisOrigin();
    co_return !ours.has_value();
}

QCoro::Task<> TarnApiClient::saveSession(QString session)
{
    // The old value goes first, so a failure half-way never pairs an old
    // session with the new origin.
    const QString ourOrigin = m_baseUrl;
    co_await KeychainStore::remove(QString::fromLatin1(KeychainStore::Account::sessionCookie));
    co_await KeychainStore::save(ourOrigin, QString::fromLatin1(KeychainStore::Account::sessionOrigin));
    co_await KeychainStore::save(session, QString::fromLatin1(KeychainStore::Account::sessionCookie));
}

QCoro::Task<TarnApiClient::CreatedAccount> TarnApiClient::createAnonymousAccount()
{
    const RawReply reply = co_await rawRequest(QStringLiteral("/api/auth/anonymous"), "POST", std::nullopt, false);
    CreatedAccount created { decodeOrThrow<AnonymousAccountResponse>(reply.body), false, std::nullopt };
    if (!CopyableValues::isAccountNumber(created.account.accountToken))
        throw TarnApiError::refused(QStringLiteral("The service sent an account number that is not 16 digits."));
    // Without the cookie the account still exists; signing in later fixes it.
    const auto session = SessionCookie::extract(reply.headers);
    try {
        if (session) {
            co_await saveSession(*session);
            created.sessionSaved = true;
        }
        co_await KeychainStore::save(created.account.tokenHint,
                                     QString::fromLatin1(KeychainStore::Account::accountTokenHint));
    } catch (const TarnApiError &error) {
        created.saveFailure = error.description();
    }
    co_return created;
}

QCoro::Task<TokenLoginResponse> TarnApiClient::loginWithToken(QString token)
{
    const QByteArray body = jsonBody({ { QStringLiteral("account_token"), token } });
    const RawReply reply = co_await rawRequest(QStringLiteral("/api/auth/token-login"), "POST", body, false);
    auto login = decodeOrThrow<TokenLoginResponse>(reply.body);
    std::optional<QString> session;
    if (login.sessionToken && !login.sessionToken->isEmpty())
        session = login.sessionToken;
    else
        session = SessionCookie::extract(reply.headers);
    if (!session)
        throw TarnApiError::unauthorized();
    co_await saveSession(*session);
    co_await KeychainStore::save(login.tokenHint, QString::fromLatin1(KeychainStore::Account::accountTokenHint));
    co_return login;
}

QCoro::Task<QList<VpnRegion>> TarnApiClient::fetchRegions()
{
    QPointer<TarnApiClient> self(this);
    const RawReply reply = co_await rawRequest(QStringLiteral("/api/vpn/regions"), "GET", std::nullopt, false);
    QList<VpnRegion> regions = decodeOrThrow<VpnRegionsResponse>(reply.body).regions;
    if (self) {
        QStringList hosts;
        for (const VpnRegion &region : std::as_const(regions))
            hosts.append(region.endpointHost);
        // Learnt on the side: the list is shown at once.
        self->learnEndpointAddresses(hosts);
    }
    co_return regions;
}

QCoro::Task<VpnOverview> TarnApiClient::fetchOverview()
{
    const RawReply reply = co_await rawRequest(QStringLiteral("/api/vpn/overview"), "GET", std::nullopt, true);
    auto overview = decodeOrThrow<VpnOverview>(reply.body);
    if (overview.tokenHint && !overview.tokenHint->isEmpty()) {
        try {
            co_await KeychainStore::save(*overview.tokenHint,
                                         QString::fromLatin1(KeychainStore::Account::accountTokenHint));
        } catch (const TarnApiError &) {
            // The hint is a convenience; the overview itself succeeded.
        }
    }
    co_return overview;
}

QCoro::Task<TarnApiClient::Registration> TarnApiClient::registerDevice(QString regionId, std::optional<QString> label)
{
    const DeviceEnrolment enrolment;
    const QString chosenLabel = DeviceLabel::choose(label, label ? std::nullopt : DeviceLabel::computerName());
    const QByteArray body = jsonBody({
        { QStringLiteral("label"), chosenLabel },
        { QStringLiteral("region_id"), regionId },
        { QStringLiteral("public_key"), enrolment.publicKey() },
    });
    QPointer<TarnApiClient> self(this);
    const RawReply reply = co_await rawRequest(QStringLiteral("/api/vpn/devices"), "POST", body, true);
    auto registration = decodeOrThrow<DeviceRegistrationResponse>(reply.body);
    if (!self)
        throw NetworkError(cancelledText());
    const QString endpointHost = registration.region.endpointHost;
    // From behind the block the file names the server's remembered address,
    // so nothing has to be looked up to bring the tunnel up.
    const std::optional<QString> endpointAddress = endpointAddressBehindBlock(
        m_route, endpointHost, m_addresses.recall(AddressMemory::Kind::Endpoint, endpointHost));
    QByteArray configuration = co_await enrolment.keep(registration, m_options.homePath, endpointAddress);
    // Learnt on the side: the tunnel need not wait for it.
    if (self)
        self->learnEndpointAddresses(QStringList(endpointHost));
    co_return Registration { std::move(registration), std::move(configuration) };
}

QCoro::Task<DeviceDeleteResponse> TarnApiClient::deleteDevice(QString id)
{
    const auto path = deviceDeletePath(id);
    if (!path)
        throw TarnApiError::invalidUrl();
    const RawReply reply = co_await rawRequest(*path, "DELETE", std::nullopt, true);
    auto deleted = decodeOrThrow<DeviceDeleteResponse>(reply.body);
    const QString deviceAccount = QString::fromLatin1(KeychainStore::Account::wgDeviceId);
    if (co_await KeychainStore::read(deviceAccount) == id)
        co_await KeychainStore::remove(deviceAccount);
    co_return deleted;
}

QCoro::Task<UsdcAddressResponse> TarnApiClient::fetchUsdcDepositAddress()
{
    QPointer<TarnApiClient> self(this);
    std::optional<RawReply> first;
    try {
        first = co_await rawRequest(QStringLiteral("/api/billing/usdc-address"), "POST", QByteArray("{}"), true);
    } catch (const TarnApiError &error) {
        // Only a service without the first form gets the second one.
        if (error.kind() != TarnApiError::Kind::HttpError || (error.status() != 404 && error.status() != 405))
            throw;
    }
    if (first)
        co_return checkedDeposit(decodeOrThrow<UsdcAddressResponse>(first->body));
    if (!self)
        throw NetworkError(cancelledText());
    const RawReply second
        = co_await self->rawRequest(QStringLiteral("/api/billing/usdc/address"), "GET", std::nullopt, true);
    co_return checkedDeposit(decodeOrThrow<UsdcAddressResponse>(second.body));
}

QCoro::Task<bool> TarnApiClient::hasStoredSession()
{
    const auto session = co_await sessionForThisOrigin();
    co_return session && !session->trimmed().isEmpty();
}

QCoro::Task<std::optional<QString>> TarnApiClient::storedTokenHint()
{
    return storedUnlessElsewhere(QString::fromLatin1(KeychainStore::Account::accountTokenHint));
}

QCoro::Task<std::optional<QString>> TarnApiClient::storedDeviceId()
{
    return storedUnlessElsewhere(QString::fromLatin1(KeychainStore::Account::wgDeviceId));
}

QCoro::Task<std::optional<QString>> TarnApiClient::storedRegionId()
{
    return storedUnlessElsewhere(QString::fromLatin1(KeychainStore::Account::wgRegionId));
}

QCoro::Task<std::optional<QString>> TarnApiClient::storedUnlessElsewhere(QString account)
{
    const bool elsewhere = co_await sessionBelongsElsewhere();
    if (elsewhere)
        co_return std::nullopt;
    auto value = co_await KeychainStore::read(account);
    co_return value;
}

QCoro::Task<> TarnApiClient::clearStoredSession()
{
    using namespace KeychainStore::Account;
    // Signed in with another origin is not signed in here: nothing to end.
    const bool elsewhere = co_await sessionBelongsElsewhere();
    if (elsewhere)
        co_return;
    for (const char *account : { sessionCookie, sessionOrigin, accountTokenHint, wgDeviceId, wgRegionId })
        co_await KeychainStore::remove(QString::fromLatin1(account));
}
