#pragma once

#include "WireRecords.h"

#include <QCoroTask>
#include <QNetworkReply>
#include <QObject>

#include <optional>

class QNetworkAccessManager;

// The one client of the service's HTTPS JSON API. Lives on the main thread;
// every operation is a coroutine that suspends at its network and keychain
// waits. Failures are thrown as TarnApiError or NetworkError.
class TarnApiClient : public QObject
{
    Q_OBJECT

public:
    // Without a base URL the origin comes from TARN_API_BASE (trimmed), else
    // the built-in production origin; slashes are stripped from both ends.
    explicit TarnApiClient(std::optional<QString> baseUrl = std::nullopt, QObject *parent = nullptr);
    ~TarnApiClient() override;

    QString baseUrl() const { return m_baseUrl; }

    // ~/.config/tarn/wg0.conf under the current home directory ($HOME).
    static QString wireGuardConfigPath();

    struct Registration {
        DeviceRegistrationResponse response;
        QString configPath;
    };

    QCoro::Task<AnonymousAccountResponse> createAnonymousAccount();
    QCoro::Task<TokenLoginResponse> loginWithToken(QString token);
    QCoro::Task<QList<VpnRegion>> fetchRegions();
    QCoro::Task<VpnOverview> fetchOverview();
    QCoro::Task<Registration> registerDevice(QString regionId, std::optional<QString> label, bool killSwitch);
    QCoro::Task<DeviceDeleteResponse> deleteDevice(QString id);
    QCoro::Task<UsdcAddressResponse> fetchUsdcDepositAddress();

    // Stored state; these never fail.
    QCoro::Task<bool> hasStoredSession();
    QCoro::Task<std::optional<QString>> storedTokenHint();
    QCoro::Task<std::optional<QString>> storedDeviceId();
    QCoro::Task<std::optional<QString>> storedRegionId();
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

    template<typename Record> static Record decodeOrThrow(const QByteArray &body);

    QString m_baseUrl;
    QNetworkAccessManager *m_network = nullptr;
};
