#pragma once

#include "TunnelState.h"
#include "WireGuardController.h"
#include "WireRecords.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

// How the big connect button looks at one moment.
class HeroButtonLook
{
    Q_GADGET
    QML_VALUE_TYPE(heroButtonLook)
    Q_PROPERTY(bool connected MEMBER connected)
    Q_PROPERTY(bool busy MEMBER busy)
    Q_PROPERTY(bool enabled MEMBER enabled)
    Q_PROPERTY(double opacity MEMBER opacity)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString subtitle MEMBER subtitle)
    Q_PROPERTY(QString orbSymbol MEMBER orbSymbol)
    Q_PROPERTY(QString trailingSymbol MEMBER trailingSymbol)

public:
    bool connected = false;
    bool busy = false;
    bool enabled = false;
    double opacity = 1;
    QString title;
    QString subtitle;
    QString orbSymbol;
    QString trailingSymbol;

    friend bool operator==(const HeroButtonLook &, const HeroButtonLook &) = default;
};

// Every decision the cards make, as plain functions of the values they read,
// so the QML only binds and a test can reach each rule. QML passes the
// model's and the controller's properties in, which keeps its bindings live.
class CardLogic : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum class TileKind { Neither, Selected, Live };
    Q_ENUM(TileKind)
    enum class DepositState { Loading, Address, Unavailable };
    Q_ENUM(DepositState)

    explicit CardLogic(QObject *parent = nullptr);

    // Balance card.
    Q_INVOKABLE static QString balanceText(double usd);
    Q_INVOKABLE static bool passIsActive(const QVariant &activePass);
    Q_INVOKABLE static QString passLine(const QVariant &activePass);
    Q_INVOKABLE static bool showsPerkTag(const QVariant &apiPerk);
    Q_INVOKABLE static QString depositToggleLabel(bool showDepositSheet);
    Q_INVOKABLE static DepositState depositState(bool isLoadingDeposit, const QVariant &usdcDeposit);
    Q_INVOKABLE static QString minimumDepositText(double usd);

    // Sign-in card.
    Q_INVOKABLE static int digitCount(const QString &tokenInput);
    Q_INVOKABLE static bool signInEnabled(const QString &tokenInput, bool isSubmittingAuth);
    Q_INVOKABLE static double signInOpacity(const QString &tokenInput);

    // VPN control card.
    static VpnRegion shownRegion(const TunnelState &state, const QList<VpnRegion> &regions,
                                 const QString &selectedRegionId, const VpnRegion &selectedRegion);
    static HeroButtonLook heroLook(const TunnelState &state, bool isLoading, bool isSignedIn,
                                   const QList<VpnRegion> &regions, const QString &selectedRegionId,
                                   const VpnRegion &selectedRegion);
    Q_INVOKABLE static HeroButtonLook heroLook(const TunnelState &state, bool isLoading, bool isSignedIn,
                                               const QVariantList &regions, const QString &selectedRegionId,
                                               const VpnRegion &selectedRegion);
    Q_INVOKABLE static TileKind tileKind(const QString &regionId, const QString &selectedRegionId,
                                         const TunnelState &state);
    Q_INVOKABLE static bool regionOnline(const QString &status);
    Q_INVOKABLE static QString healthLine(const TunnelState &state, bool reconnecting);
    Q_INVOKABLE static QString latencyText(qint64 latencyHintMs);
    // The tile an arrow key moves to in a grid of `count` tiles, `columns`
    // wide, from `current`; -1 when the key is no arrow or leads off the grid.
    Q_INVOKABLE static int gridNeighbour(int current, int count, int columns, int key);
    // What a screen reader says for a region tile: badge, city, latency, online.
    Q_INVOKABLE static QString regionAccessibleName(const VpnRegion &region);
    Q_INVOKABLE static QString regionLatencyText(const VpnRegion &region) { return latencyText(region.latencyHintMs); }
    // The distribution's install command the hint shows and copies.
    Q_INVOKABLE static QString installCommand(WireGuardController *wireGuard);

    // Devices drawer.
    Q_INVOKABLE static bool showsDevicesDrawer(bool isSignedIn, int deviceCount);
    Q_INVOKABLE static QString devicesHeader(int deviceCount, int maxDevices);
    Q_INVOKABLE static QString deviceDetailLine(const QString &regionId, const QString &ipv4Cidr);

    static QList<VpnRegion> regionsFrom(const QVariantList &regions);
};
