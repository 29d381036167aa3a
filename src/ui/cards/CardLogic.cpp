/*
 * Turns values from the model and the tunnel into the texts, flags and looks that the cards bind
 * to, without keeping state between calls. Records that arrive from QML as QVariant pass through
 * one exact type check, and a mismatch counts as an absent record. For the connect button, the
 * QVariantList overload unpacks the regions and hands over to the typed one, which combines the
 * label's state with the region to show.
 */
#include "CardLogic.h"

#include "ConnectLabel.h"
#include "TarnAppModel.h"
#include "TunnelHealthLine.h"
#include "WireGuardController.h"

namespace {

constexpr int accountNumberDigits = 16;
constexpr double dimmedSignInOpacity = 0.55;
constexpr double signedOutHeroOpacity = 0.52;

const QString separator = QStringLiteral(" \u00B7 ");

// Accepts only a variant that holds exactly this type. QVariant::value() alone would return a
// default-constructed record for an empty or foreign variant, and callers could not tell that from
// real data.
template<typename Record> std::optional<Record> recordFrom(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<Record>())
        return std::nullopt;
    return value.value<Record>();
}

} // namespace

CardLogic::CardLogic(QObject *parent)
    : QObject(parent)
{ }

QString CardLogic::balanceText(double usd)
{
    // asprintf is locale-free: a point for the decimals and never a grouping.
    return QString::asprintf("$%.2f USDC", usd);
}

bool CardLogic::passIsActive(const QVariant &activePass)
{
    // A missing pass and a pass that is present but inactive give the same answer, here and in
    // passLine.
    const auto pass = recordFrom<VpnPassInfo>(activePass);
    return pass && pass->active;
}

QString CardLogic::passLine(const QVariant &activePass)
{
    const auto pass = recordFrom<VpnPassInfo>(activePass);
    if (pass && pass->active)
        return QStringLiteral("Pass \u00B7 %1d left").arg(pass->daysRemaining);
    return QStringLiteral("Base \u00B7 HyperEVM shared balance");
}

bool CardLogic::showsPerkTag(const QVariant &apiPerk)
{
    const auto perk = recordFrom<ApiPerkStatus>(apiPerk);
    // A perk record can be present with nothing unlocked; the tier "none" is then treated like no
    // record.
    return perk && perk->unlockedTier != QLatin1String("none");
}

QString CardLogic::depositToggleLabel(bool showDepositSheet)
{
    return showDepositSheet ? QStringLiteral("Hide QR") : QStringLiteral("Deposit");
}

CardLogic::DepositState CardLogic::depositState(bool isLoadingDeposit, const QVariant &usdcDeposit)
{
    // Loading wins even over an address fetched earlier.
    if (isLoadingDeposit)
        return DepositState::Loading;
    if (recordFrom<UsdcAddressResponse>(usdcDeposit))
        return DepositState::Address;
    // Also the result before anything was fetched, since only a held address record counts as an
    // address.
    return DepositState::Unavailable;
}

QString CardLogic::minimumDepositText(double usd)
{
    return QString::asprintf("Min $%.2f native USDC", usd);
}

int CardLogic::digitCount(const QString &tokenInput)
{
    // The model does the counting, so the button's state and the model share one rule for what
    // counts as a digit.
    return TarnAppModel::accountNumberDigitCount(tokenInput);
}

bool CardLogic::signInEnabled(const QString &tokenInput, bool isSubmittingAuth)
{
    // Needs an exact match: 15 and 17 digits both keep the button off.
    return !isSubmittingAuth && digitCount(tokenInput) == accountNumberDigits;
}

double CardLogic::signInOpacity(const QString &tokenInput)
{
    // Depends on the digit count alone, not on a running sign-in.
    return digitCount(tokenInput) == accountNumberDigits ? 1.0 : dimmedSignInOpacity;
}

VpnRegion CardLogic::shownRegion(const TunnelState &state, const QList<VpnRegion> &regions,
                                 const QString &selectedRegionId, const VpnRegion &selectedRegion)
{
    // While connected, the region the tunnel runs through wins over the picked one, so picking
    // another tile does not change what the button says about the live connection.
    const QString wanted = state.isConnected() ? state.regionId() : selectedRegionId;
    for (const VpnRegion &region : regions) {
        if (region.id == wanted)
            return region;
    }
    // Reached when no listed region has the wanted id, for example while the list is still empty.
    // When connected, this can differ from the tunnel's region.
    return selectedRegion;
}

HeroButtonLook CardLogic::heroLook(const TunnelState &state, bool isLoading, bool isSignedIn,
                                   const QList<VpnRegion> &regions, const QString &selectedRegionId,
                                   const VpnRegion &selectedRegion)
{
    const ConnectLabel label = ConnectLabel::of(state, isLoading, isSignedIn);
    HeroButtonLook look;
    look.connected = label.connected;
    look.busy = label.busy;
    look.enabled = label.enabled;
    // Dimming follows the sign-in alone; whether the button reacts comes separately from
    // label.enabled.
    look.opacity = isSignedIn ? 1.0 : signedOutHeroOpacity;
    look.title = label.title;

    const VpnRegion region = shownRegion(state, regions, selectedRegionId, selectedRegion);
    look.subtitle = region.shortBadge() + separator + region.city + separator + region.endpointHost;
    look.orbSymbol = look.connected ? QStringLiteral("lock.shield.fill") : QStringLiteral("power");
    look.trailingSymbol
        = look.connected ? QStringLiteral("stop.circle.fill") : QStringLiteral("arrow.up.right.circle.fill");
    return look;
}

HeroButtonLook CardLogic::heroLook(const TunnelState &state, bool isLoading, bool isSignedIn,
                                   const QVariantList &regions, const QString &selectedRegionId,
                                   const VpnRegion &selectedRegion)
{
    return heroLook(state, isLoading, isSignedIn, regionsFrom(regions), selectedRegionId, selectedRegion);
}

CardLogic::TileKind CardLogic::tileKind(const QString &regionId, const QString &selectedRegionId,
                                        const TunnelState &state)
{
    // Tested before the selection, so a region that is both connected and selected shows as Live.
    if (state.isConnected() && state.regionId() == regionId)
        return TileKind::Live;
    if (selectedRegionId == regionId)
        return TileKind::Selected;
    return TileKind::Neither;
}

QString CardLogic::healthLine(const TunnelState &state, bool reconnecting)
{
    return tunnelHealthLine(state, reconnecting);
}

bool CardLogic::regionOnline(const QString &status)
{
    return status.toLower() == QLatin1String("online");
}

QString CardLogic::latencyText(qint64 latencyHintMs)
{
    return QStringLiteral("%1 ms").arg(latencyHintMs);
}

QString CardLogic::installCommand(WireGuardController *wireGuard)
{
    // A null controller gives an empty text, which lets a binding run before the object is set.
    return wireGuard ? wireGuard->installCommand() : QString();
}

bool CardLogic::showsDevicesDrawer(bool isSignedIn, int deviceCount)
{
    return isSignedIn && deviceCount > 0;
}

QString CardLogic::devicesHeader(int deviceCount, int maxDevices)
{
    return QStringLiteral("Devices (%1/%2)").arg(deviceCount).arg(maxDevices);
}

QString CardLogic::deviceDetailLine(const QString &regionId, const QString &ipv4Cidr)
{
    return regionId.toUpper() + separator + ipv4Cidr;
}

QList<VpnRegion> CardLogic::regionsFrom(const QVariantList &regions)
{
    QList<VpnRegion> result;
    result.reserve(regions.size());
    for (const QVariant &value : regions) {
        // Entries of another type are dropped, so the result can be shorter than the input and its
        // indexes need not match.
        if (const auto region = recordFrom<VpnRegion>(value))
            result.append(*region);
    }
    return result;
}

QString CardLogic::regionAccessibleName(const VpnRegion &region)
{
    // The multi-argument arg() fills all places in one pass, so a "%1" inside a city name is not
    // replaced again.
    return QStringLiteral("%1, %2, %3, %4")
        .arg(region.shortBadge(), region.city, latencyText(region.latencyHintMs),
             regionOnline(region.status) ? QStringLiteral("online") : QStringLiteral("offline"));
}

int CardLogic::gridNeighbour(int current, int count, int columns, int key)
{
    // The check on columns also keeps the modulo below from dividing by zero.
    if (current < 0 || current >= count || columns < 1)
        return -1;
    int next = -1;
    switch (key) {
    case Qt::Key_Left:
        // Stops at the row's edge instead of wrapping: with 2 columns, Left from tile 2 gives -1,
        // not tile 1.
        next = current % columns == 0 ? -1 : current - 1;
        break;
    case Qt::Key_Right:
        next = (current + 1) % columns == 0 ? -1 : current + 1;
        break;
    case Qt::Key_Up:
        next = current - columns;
        break;
    case Qt::Key_Down:
        next = current + columns;
        break;
    default:
        return -1;
    }
    // Catches Up from the first row, which goes negative, and moves into the gap of a short last
    // row: with 5 tiles in 2 columns, Right from 4 and Down from 3 both reach 5 and give -1.
    return next >= 0 && next < count ? next : -1;
}
