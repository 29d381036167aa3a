#pragma once

#include "TunnelState.h"
#include "WireRecords.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// What tarnctl prints: plain text for people, JSON objects for scripts.
// Pure functions of the model's values, so they are tested without a model.
namespace ctl {

// Everything `status` shows, read from the model and its controller.
struct StatusFacts {
    TunnelState tunnel;
    // The city of the tunnel's region, empty when no listed region has its id.
    QString tunnelCity;
    // The tunnel's endpoint: the controller's, else the configuration file's.
    std::optional<QString> endpoint;
    bool signedIn = false;
    std::optional<QString> tokenHint;
    double balanceUsd = 0;
    qint64 balanceMicroUsdc = 0;
    std::optional<VpnPassInfo> pass;
    VpnRegion selectedRegion;
    bool killSwitch = false;
    // The block as the helper found it: loaded, or asked for and removed.
    bool killSwitchBlocking = false;
    bool killSwitchRulesMissing = false;
    bool lockdown = false;
    // The sentence that says the lockdown blocks right now, or empty.
    QString lockdownLine;
    // The user lets the local network through, and the block does so now.
    bool lanSharing = false;
    bool lanPassing = false;
    // Another WireGuard tunnel seen beside ours, worded for the user.
    std::optional<QString> otherTunnel;
    // How long since the tunnel last received a byte, while one is watched.
    std::optional<std::chrono::milliseconds> sinceLastReceipt;
    // Programs running outside the tunnel on this machine.
    int excludedPrograms = 0;
};

// "$12.50": dollars with two decimals, as the panel shows them.
QString formatUsd(double usd);
// Left-aligned columns two spaces apart, no trailing blanks; the first row is
// the header. One line per row, whatever the cells hold (see printableLine).
QString formatTable(const QList<QStringList> &rows);

QString tunnelKindName(TunnelState::Kind kind);
QString describeTunnel(const TunnelState &tunnel, const QString &city, const std::optional<QString> &endpoint);
// "12 s ago", "4 min 3 s ago": a wait in the largest units that matter.
QString formatAgo(std::chrono::milliseconds elapsed);
QString describePass(const std::optional<VpnPassInfo> &pass);

QString formatStatus(const StatusFacts &facts);
QString formatRegions(const QList<VpnRegion> &regions, const QString &selectedId);
QString formatDevices(const QList<VpnDevice> &devices, qint64 maxDevices, const std::optional<QString> &activeDeviceId);
QString formatBalance(double usd, qint64 microUsdc, const std::optional<VpnPassInfo> &pass);
// The address, its networks and the minimum; the QR code is drawn separately.
QString formatDeposit(const UsdcAddressResponse &deposit);

QJsonObject tunnelJson(const TunnelState &tunnel, const std::optional<QString> &endpoint);
QJsonObject regionJson(const VpnRegion &region);
QJsonObject deviceJson(const VpnDevice &device);
QJsonValue passJson(const std::optional<VpnPassInfo> &pass);
QJsonValue apiPerkJson(const std::optional<ApiPerkStatus> &perk);
QJsonObject depositJson(const UsdcAddressResponse &deposit);
QJsonObject statusJson(const StatusFacts &facts);
// A missing text is JSON null.
QJsonValue optionalText(const std::optional<QString> &text);

} // namespace ctl
