/*
 * Holds the data exchanged with the service as value types and declares the templates that convert
 * them. wire::decode() fills a default-constructed record from JSON and returns it inside Decoded,
 * and encode() does the reverse. Six of the records are gadgets with properties and memberwise
 * equality; the others are plain structs for C++ code. Scalar fields have initialisers, so a
 * record that was never decoded still holds defined values.
 */
#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>
#include <variant>

// Plain value records for everything that crosses the service's wire.
// Each is a Q_GADGET so that QML can read its fields; optional fields are
// exposed to QML as QVariant (undefined when absent).

struct VpnRegion {
    // The macro leaves the access at private, even in a struct, so the public label after the
    // properties is needed for C++ code to reach the fields.
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString countryCode MEMBER countryCode)
    Q_PROPERTY(QString city MEMBER city)
    Q_PROPERTY(QString endpointHost MEMBER endpointHost)
    Q_PROPERTY(qint64 endpointPort MEMBER endpointPort)
    Q_PROPERTY(QString publicKey MEMBER publicKey)
    Q_PROPERTY(QString dnsServers MEMBER dnsServers)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(qint64 latencyHintMs MEMBER latencyHintMs)
    Q_PROPERTY(qint64 sortOrder MEMBER sortOrder)
    Q_PROPERTY(QString shortBadge READ shortBadge)

public:
    QString id;
    QString name;
    QString countryCode;
    QString city;
    QString endpointHost;
    // Decoding accepts any 64-bit integer here; the range of 1 to 65535 is enforced by
    // WireGuardConfig::problem(), which also rejects the default of 0.
    qint64 endpointPort = 0;
    QString publicKey;
    // One comma-separated string, not a list. Blank is allowed, and WireGuardConfig::dnsText()
    // then supplies the address.
    QString dnsServers;
    QString status;
    qint64 latencyHintMs = 0;
    qint64 sortOrder = 0;

    // The short label shown on a region tile, such as "SG" or "US-East".
    QString shortBadge() const;

    // Compares every field, so two regions that differ only in latencyHintMs are unequal.
    friend bool operator==(const VpnRegion &, const VpnRegion &) = default;
};

struct VpnPassInfo {
    Q_GADGET
    Q_PROPERTY(QString planId MEMBER planId)
    Q_PROPERTY(qint64 maxDevices MEMBER maxDevices)
    Q_PROPERTY(double activeUntil MEMBER activeUntil)
    Q_PROPERTY(bool active MEMBER active)
    Q_PROPERTY(qint64 daysRemaining MEMBER daysRemaining)

public:
    QString planId;
    qint64 maxDevices = 0;
    double activeUntil = 0;
    bool active = false;
    qint64 daysRemaining = 0;

    friend bool operator==(const VpnPassInfo &, const VpnPassInfo &) = default;
};

struct ApiPerkStatus {
    Q_GADGET
    Q_PROPERTY(double spend30dUsd MEMBER spend30dUsd)
    Q_PROPERTY(double personalThresholdUsd MEMBER personalThresholdUsd)
    Q_PROPERTY(double teamThresholdUsd MEMBER teamThresholdUsd)
    Q_PROPERTY(QString unlockedTier MEMBER unlockedTier)
    Q_PROPERTY(bool passExtended MEMBER passExtended)

public:
    double spend30dUsd = 0;
    double personalThresholdUsd = 0;
    double teamThresholdUsd = 0;
    QString unlockedTier;
    bool passExtended = false;

    friend bool operator==(const ApiPerkStatus &, const ApiPerkStatus &) = default;
};

struct VpnDevice {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString orgId MEMBER orgId)
    Q_PROPERTY(QString userId MEMBER userId)
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString regionId MEMBER regionId)
    Q_PROPERTY(QString publicKey MEMBER publicKey)
    Q_PROPERTY(QString ipv4Cidr MEMBER ipv4Cidr)
    Q_PROPERTY(QString ipv6Cidr MEMBER ipv6Cidr)
    Q_PROPERTY(qint64 ipSlot MEMBER ipSlot)
    Q_PROPERTY(double createdAt MEMBER createdAt)
    Q_PROPERTY(QVariant revokedAt READ revokedAtValue)
    Q_PROPERTY(QVariant peerActive READ peerActiveValue)

public:
    QString id;
    QString orgId;
    QString userId;
    QString label;
    QString regionId;
    QString publicKey;
    QString ipv4Cidr;
    QString ipv6Cidr;
    qint64 ipSlot = 0;
    double createdAt = 0;
    std::optional<double> revokedAt;
    // Three states: true, false and not reported. Test has_value() before the value, or false and
    // absent become the same.
    std::optional<bool> peerActive;

    // An absent value becomes an invalid QVariant, not 0, so QML can tell "not revoked" from a
    // time.
    QVariant revokedAtValue() const { return revokedAt ? QVariant(*revokedAt) : QVariant(); }
    QVariant peerActiveValue() const { return peerActive ? QVariant(*peerActive) : QVariant(); }

    friend bool operator==(const VpnDevice &, const VpnDevice &) = default;
};

// Has no Q_GADGET, so QML cannot read its fields directly; its devices, regions, pass and perk are
// gadgets that can be handed over one by one.
struct VpnOverview {
    bool ok = false;
    QString orgId;
    qint64 balanceMicroUsdc = 0;
    double balanceUsd = 0;
    std::optional<QString> tokenHint;
    std::optional<VpnPassInfo> pass;
    qint64 maxDevices = 0;
    QList<VpnDevice> devices;
    QList<VpnRegion> regions;
    std::optional<ApiPerkStatus> apiPerk;
};

struct VpnRegionsResponse {
    bool ok = false;
    QList<VpnRegion> regions;
};

struct AnonymousAccountResponse {
    bool ok = false;
    QString accountToken;
    QString tokenHint;
    QString userId;
    QString orgId;
};

struct TokenLoginResponse {
    bool ok = false;
    QString orgId;
    QString userId;
    QString tokenHint;
    // Absent when the reply has no session token or sends null, and the login still decodes;
    // callers must check before using it.
    std::optional<QString> sessionToken;
};

// Device and region arrive together, and both are needed by WireGuardConfig::write(); the private
// key is not part of the reply.
struct DeviceRegistrationResponse {
    bool ok = false;
    VpnDevice device;
    VpnRegion region;
};

struct DeviceDeleteResponse {
    bool ok = false;
    QString id;
    // A plain double, unlike VpnDevice::revokedAt, because decoding fails when this key is
    // missing.
    double revokedAt = 0;
};

struct UsdcChainInfo {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id)
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(qint64 chainId MEMBER chainId)
    Q_PROPERTY(QString usdcContract MEMBER usdcContract)
    Q_PROPERTY(qint64 confirmations MEMBER confirmations)

public:
    QString id;
    QString name;
    qint64 chainId = 0;
    QString usdcContract;
    qint64 confirmations = 0;

    friend bool operator==(const UsdcChainInfo &, const UsdcChainInfo &) = default;
};

struct UsdcAddressResponse {
    Q_GADGET
    Q_PROPERTY(QString address MEMBER address)
    Q_PROPERTY(QVariant derivationIndex READ derivationIndexValue)
    Q_PROPERTY(double minDepositUsd MEMBER minDepositUsd)
    Q_PROPERTY(QVariant minDepositMicroUsdc READ minDepositMicroUsdcValue)

public:
    QString address;
    std::optional<qint64> derivationIndex;
    // Has no Q_PROPERTY, so QML does not see it on this gadget, though it is decoded, encoded and
    // compared like the other fields.
    QList<UsdcChainInfo> chains;
    double minDepositUsd = 0;
    std::optional<qint64> minDepositMicroUsdc;

    QVariant derivationIndexValue() const { return derivationIndex ? QVariant(*derivationIndex) : QVariant(); }
    QVariant minDepositMicroUsdcValue() const
    {
        // The stored qint64 keeps its type in the QVariant, and an absent minimum stays distinct
        // from a minimum of 0.
        return minDepositMicroUsdc ? QVariant(*minDepositMicroUsdc) : QVariant();
    }

    friend bool operator==(const UsdcAddressResponse &, const UsdcAddressResponse &) = default;
};

struct ApiErrorBody {
    std::optional<QString> error;
    std::optional<QString> detail;
};

namespace wire {

// The outcome of decoding one reply: the record, or a description of what
// was wrong and where ("devices[1].ip_slot: expected an integer").
template<typename Record> struct Decoded {
    // Set only on success, when error stays empty. After a failure it is empty and error holds the
    // text, so test the result before reading the value.
    std::optional<Record> value;
    QString error;

    explicit operator bool() const { return value.has_value(); }
};

// Strict decoding: a missing or null required key, a value of the wrong JSON
// type or one bad list element fails the whole reply; unknown keys are ignored.
template<typename Record> Decoded<Record> decode(const QByteArray &json);

// Compact JSON with the service's keys; absent optional fields are left out.
template<typename Record> QByteArray encode(const Record &record);

} // namespace wire

// Lets QVariant carry these types. The macro needs the complete type and must stand outside any
// namespace, which is why the list comes last; it names the same six records that have Q_GADGET.
Q_DECLARE_METATYPE(VpnRegion)
Q_DECLARE_METATYPE(VpnPassInfo)
Q_DECLARE_METATYPE(ApiPerkStatus)
Q_DECLARE_METATYPE(VpnDevice)
Q_DECLARE_METATYPE(UsdcChainInfo)
Q_DECLARE_METATYPE(UsdcAddressResponse)
