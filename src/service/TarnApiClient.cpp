#include "TarnApiClient.h"

#include "ApiOrigin.h"
#include "DeviceLabel.h"
#include "DevicePath.h"
#include "HttpFailure.h"
#include "KeychainStore.h"
#include "NoCookieJar.h"
#include "SessionCookie.h"
#include "TarnApiError.h"
#include "WireGuardConfig.h"
#include "WireGuardKeys.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QDir>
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
constexpr auto idleTimeout = 20s;
constexpr auto totalTimeout = 30s;

QByteArray jsonBody(const QJsonObject &fields)
{
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

// Qt's own text for a request that ended because its client went away.
QString cancelledText()
{
    return QCoreApplication::translate("QNetworkReply", "Operation canceled");
}

// Failures below HTTP (connection, proxy, time-out, cut-off transfer) are the
// network's; content and server error codes only mirror an HTTP status.
bool isNetworkFailure(QNetworkReply::NetworkError error, bool hasHttpStatus)
{
    if (error == QNetworkReply::NoError)
        return false;
    const bool belowHttp = error < QNetworkReply::ContentAccessDenied
        || (error >= QNetworkReply::ProtocolUnknownError && error <= QNetworkReply::ProtocolFailure);
    return belowHttp || !hasHttpStatus;
}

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

TarnApiClient::TarnApiClient(std::optional<QString> baseUrl, QObject *parent)
    : QObject(parent)
    , m_baseUrl(ApiOrigin::choose(baseUrl, ApiOrigin::environmentValue()))
    , m_network(new QNetworkAccessManager(this))
{
    // No disk cache is ever set, and the jar neither stores nor sends.
    m_network->setCookieJar(new NoCookieJar(m_network));
}

TarnApiClient::~TarnApiClient() = default;

QString TarnApiClient::wireGuardConfigPath()
{
    return WireGuardConfig::path(QDir::homePath());
}

std::optional<QString> TarnApiClient::extractSessionCookie(const QList<QNetworkReply::RawHeaderPair> &headers)
{
    return SessionCookie::extract(headers);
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
    const QUrl url(m_baseUrl + path, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw TarnApiError::invalidUrl();

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setRawHeader("User-Agent", userAgent);
    request.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(idleTimeout).count()));
    // The session cookie is a header of our own; it must not follow a
    // redirect to another origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    if (body)
        request.setRawHeader("Content-Type", "application/json");

    QPointer<QNetworkAccessManager> network = m_network;
    if (requiresAuth) {
        const auto session = co_await KeychainStore::read(QString::fromLatin1(KeychainStore::Account::sessionCookie));
        if (!session || session->isEmpty())
            throw TarnApiError::unauthorized();
        request.setRawHeader("Cookie", QByteArray(SessionCookie::name) + '=' + session->toUtf8());
    }
    if (!network)
        throw NetworkError(cancelledText());

    QPointer<QNetworkReply> reply = send(*network, request, method, body);
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    deadline.start(totalTimeout);

    co_await reply.get();
    if (!reply)
        throw NetworkError(cancelledText());

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isNetworkFailure(reply->error(), statusAttribute.isValid()))
        throw NetworkError(reply->errorString());
    if (!statusAttribute.isValid())
        throw TarnApiError::httpError(0, QStringLiteral("Invalid network response."));

    const int status = statusAttribute.toInt();
    if (status == 401)
        throw TarnApiError::unauthorized();
    const QByteArray replyBody = reply->readAll();
    if (status < 200 || status > 299)
        throw TarnApiError::httpError(status, httpFailureMessage(status, replyBody));
    co_return RawReply { status, reply->rawHeaderPairs(), replyBody };
}

QCoro::Task<AnonymousAccountResponse> TarnApiClient::createAnonymousAccount()
{
    const RawReply reply = co_await rawRequest(QStringLiteral("/api/auth/anonymous"), "POST", std::nullopt, false);
    auto account = decodeOrThrow<AnonymousAccountResponse>(reply.body);
    // Without the cookie the account still exists; signing in later fixes it.
    if (const auto session = SessionCookie::extract(reply.headers))
        co_await KeychainStore::save(*session, QString::fromLatin1(KeychainStore::Account::sessionCookie));
    co_await KeychainStore::save(account.tokenHint, QString::fromLatin1(KeychainStore::Account::accountTokenHint));
    co_return account;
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
    co_await KeychainStore::save(*session, QString::fromLatin1(KeychainStore::Account::sessionCookie));
    co_await KeychainStore::save(login.tokenHint, QString::fromLatin1(KeychainStore::Account::accountTokenHint));
    co_return login;
}

QCoro::Task<QList<VpnRegion>> TarnApiClient::fetchRegions()
{
    const RawReply reply = co_await rawRequest(QStringLiteral("/api/vpn/regions"), "GET", std::nullopt, false);
    co_return decodeOrThrow<VpnRegionsResponse>(reply.body).regions;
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

QCoro::Task<TarnApiClient::Registration> TarnApiClient::registerDevice(QString regionId, std::optional<QString> label,
                                                                       bool killSwitch)
{
    const WireGuardKeys::KeyPair keys = WireGuardKeys::generate();
    const QString chosenLabel = DeviceLabel::choose(label, label ? std::nullopt : DeviceLabel::computerName());
    const QByteArray body = jsonBody({
        { QStringLiteral("label"), chosenLabel },
        { QStringLiteral("region_id"), regionId },
        { QStringLiteral("public_key"), keys.publicKeyBase64 },
    });
    const RawReply reply = co_await rawRequest(QStringLiteral("/api/vpn/devices"), "POST", body, true);
    auto registration = decodeOrThrow<DeviceRegistrationResponse>(reply.body);

    // wg-quick runs the file as root: a reply that would change its meaning
    // is refused before anything is stored.
    if (const auto reason = WireGuardConfig::problem(keys.privateKeyBase64, registration.device, registration.region))
        throw TarnApiError::configWriteFailed(*reason);

    co_await KeychainStore::save(keys.privateKeyBase64, QString::fromLatin1(KeychainStore::Account::wgPrivateKey));
    co_await KeychainStore::save(registration.device.id, QString::fromLatin1(KeychainStore::Account::wgDeviceId));
    co_await KeychainStore::save(registration.region.id, QString::fromLatin1(KeychainStore::Account::wgRegionId));

    const QString configPath = WireGuardConfig::write(QDir::homePath(), keys.privateKeyBase64, registration.device,
                                                      registration.region, killSwitch);
    co_return Registration { std::move(registration), configPath };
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
        co_return decodeOrThrow<UsdcAddressResponse>(first->body);
    if (!self)
        throw NetworkError(cancelledText());
    const RawReply second
        = co_await self->rawRequest(QStringLiteral("/api/billing/usdc/address"), "GET", std::nullopt, true);
    co_return decodeOrThrow<UsdcAddressResponse>(second.body);
}

QCoro::Task<bool> TarnApiClient::hasStoredSession()
{
    const auto session = co_await KeychainStore::read(QString::fromLatin1(KeychainStore::Account::sessionCookie));
    co_return session && !session->trimmed().isEmpty();
}

QCoro::Task<std::optional<QString>> TarnApiClient::storedTokenHint()
{
    return KeychainStore::read(QString::fromLatin1(KeychainStore::Account::accountTokenHint));
}

QCoro::Task<std::optional<QString>> TarnApiClient::storedDeviceId()
{
    return KeychainStore::read(QString::fromLatin1(KeychainStore::Account::wgDeviceId));
}

QCoro::Task<std::optional<QString>> TarnApiClient::storedRegionId()
{
    return KeychainStore::read(QString::fromLatin1(KeychainStore::Account::wgRegionId));
}

QCoro::Task<> TarnApiClient::clearStoredSession()
{
    using namespace KeychainStore::Account;
    for (const char *account : { sessionCookie, accountTokenHint, wgDeviceId, wgRegionId })
        co_await KeychainStore::remove(QString::fromLatin1(account));
}
