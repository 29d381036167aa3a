#pragma once

#include "HostLookup.h"
#include "LookupRoute.h"
#include "RememberedAddresses.h"
#include "WireRecords.h"

#include <QCoroTask>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

class QNetworkAccessManager;
class QSettings;

// The one client of the service's HTTPS JSON API. Lives on the main thread;
// every operation is a coroutine that suspends at its network and keychain
// waits. Failures are thrown as TarnApiError or NetworkError.
class TarnApiClient : public QObject
{
    Q_OBJECT

public:
    // Everything the client takes from its surroundings, fixed at construction.
    struct Options {
        // The API origin; slashes are stripped from both ends.
        QString origin;
        // The user's home: the WireGuard file goes to <home>/.config/tarn/wg0.conf.
        QString homePath;
        // A plain-HTTP origin the user allows besides loopback ones.
        std::optional<QString> allowedPlainHttpOrigin;
        // Where the addresses last looked up while it was safe are kept
        // across restarts; null keeps them for this run only.
        std::shared_ptr<QSettings> settings;
        std::chrono::milliseconds idleTimeout = std::chrono::seconds(20);
        std::chrono::milliseconds totalTimeout = std::chrono::seconds(30);
    };

    explicit TarnApiClient(Options options, QObject *parent = nullptr);
    ~TarnApiClient() override;

    QString baseUrl() const { return m_baseUrl; }

    // <home>/.config/tarn/wg0.conf
    QString wireGuardConfigPath() const;
    // Closes kept-alive connections: after the tunnel comes or goes, one
    // opened over the old route would send from an address nobody answers.
    void dropIdleConnections();

    // Where a name lookup made now would travel, and the service's addresses
    // the block lets through; the tunnel controller's view, handed in by the
    // model whenever it changes. Behind the block no lookup is made: the
    // service and the regions' servers are reached by remembered addresses.
    void setLookupRoute(LookupRoute route, QStringList serviceLetThrough = {});
    LookupRoute lookupRoute() const { return m_route; }

    // Why requests may not go to this origin, or nothing when they may.
    std::optional<QString> originProblem() const;

    // A created account, also when it could not be kept in the keychain: the
    // number is the user's only way back in, so it is never dropped.
    struct CreatedAccount {
        AnonymousAccountResponse account;
        bool sessionSaved = false;
        // The keychain's text when saving failed.
        std::optional<QString> saveFailure;
    };

    struct Registration {
        DeviceRegistrationResponse response;
        // The wg-quick file's bytes exactly as registration wrote them.
        QByteArray wgQuickConfiguration;
    };

    QCoro::Task<CreatedAccount> createAnonymousAccount();
    QCoro::Task<TokenLoginResponse> loginWithToken(QString token);
    QCoro::Task<QList<VpnRegion>> fetchRegions();
    QCoro::Task<VpnOverview> fetchOverview();
    QCoro::Task<Registration> registerDevice(QString regionId, std::optional<QString> label);
    QCoro::Task<DeviceDeleteResponse> deleteDevice(QString id);
    QCoro::Task<UsdcAddressResponse> fetchUsdcDepositAddress();

    // Stored state. A session kept for another origin counts as none here.
    // A keychain that cannot answer throws TarnApiError::keychainError.
    QCoro::Task<bool> hasStoredSession();
    QCoro::Task<std::optional<QString>> storedTokenHint();
    QCoro::Task<std::optional<QString>> storedDeviceId();
    QCoro::Task<std::optional<QString>> storedRegionId();
    // Leaves a session of another origin alone.
    QCoro::Task<> clearStoredSession();

    // The session value from the first Set-Cookie line that carries a
    // non-empty "__Host-tarn_session" value.
    static std::optional<QString> extractSessionCookie(const QList<QNetworkReply::RawHeaderPair> &headers);

private:
    struct RawReply {
        int status = 0;
        QList<QNetworkReply::RawHeaderPair> headers;
        QByteArray body;
    };

    // The one way out to the service: builds the URL from the origin and an
    // already encoded path, adds the fixed headers and, when asked, the stored
    // session cookie, and turns every non-2xx outcome into a thrown error.
    QCoro::Task<RawReply> rawRequest(QString path, QByteArray method, std::optional<QByteArray> body,
                                     bool requiresAuth);
    // The URL and the fixed headers; throws when the path or origin will not do.
    QNetworkRequest prepareRequest(const QString &path, bool hasBody) const;
    static QNetworkRequest withSession(QNetworkRequest request, const QString &session);
    // Sends one request and follows same-origin redirects; touches nothing of
    // the client, which may be gone by the time the reply comes.
    static QCoro::Task<RawReply> exchange(QPointer<QNetworkAccessManager> network, Options options,
                                          QNetworkRequest request, QByteArray method, std::optional<QByteArray> body);
    // Behind the block: the request sent to a remembered address under the
    // origin's name; refused when none is known. While lookups are safe, the
    // service's addresses are looked up again alongside when they are due.
    QNetworkRequest routed(QNetworkRequest request);
    static QNetworkRequest toAddress(QNetworkRequest request, const QString &address);
    // Look the names up now and keep their addresses, when lookups are safe;
    // started without being awaited, and aborted with the client.
    QCoro::Task<> learnServiceAddresses();
    QCoro::Task<> learnEndpointAddresses(QStringList hosts);
    // The session is read again at the next request.
    static void forgetSession();

    template<typename Record> static Record decodeOrThrow(const QByteArray &body);

    // The stored session when it was made with this origin.
    QCoro::Task<std::optional<QString>> sessionForThisOrigin();
    QCoro::Task<bool> sessionBelongsElsewhere();
    QCoro::Task<std::optional<QString>> storedUnlessElsewhere(QString account);
    QCoro::Task<> saveSession(QString session);

    QString m_baseUrl;
    Options m_options;
    QNetworkAccessManager *m_network = nullptr;
    AddressMemory m_addresses;
    LookupRoute m_route = LookupRoute::Unknown;
    QStringList m_serviceLetThrough;
    // Set at start and by every stay behind the block, so the service's
    // addresses are looked up again at the first safe request after it.
    bool m_serviceAddressesDue = true;
    PendingLookups m_lookups;
};
