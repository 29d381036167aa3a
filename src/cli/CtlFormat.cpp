/*
 * Turns values of the model into what tarnctl prints, as aligned text for people and as JSON
 * objects for scripts. The functions keep no state and read nothing but their arguments, so the
 * caller gathers the facts first and prints the result afterwards. Small helpers word one value
 * each, such as an amount, a wait or a pass; the larger functions combine these into rows for
 * formatTable() or into label and value pairs for labelled(). Both of those pass values through
 * printableLine() before printing them. The JSON side mostly uses raw values and marks absent ones
 * with null.
 */
#include "CtlFormat.h"

#include "PrintableText.h"

namespace ctl {

// The 'f' format keeps exponents out of large amounts, and no thousands separators are added:
// 1234.5 becomes "$1234.50". The sign of a negative amount follows the dollar sign, as in
// "$-3.00".
QString formatUsd(double usd)
{
    return QStringLiteral("$%1").arg(usd, 0, 'f', 2);
}

// Makes three passes: clean the cells, measure the columns, then write the lines. Measuring has to
// follow the cleaning, as printableLine() can change a cell's length. Without rows the result is
// empty.
QString formatTable(const QList<QStringList> &rows)
{
    // Each row is one line: no cell can break it, and each is measured as printed.
    QList<QStringList> printed;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (const QString &cell : row)
            cells.append(printableLine(cell));
        printed.append(cells);
    }
    QList<qsizetype> widths;
    for (const QStringList &row : printed) {
        for (qsizetype column = 0; column < row.size(); ++column) {
            // Rows may differ in length. Columns are visited from left to right, so the list is
            // never more than one entry short here.
            if (widths.size() <= column)
                widths.append(0);
            widths[column] = std::max(widths[column], row.at(column).size());
        }
    }
    QString text;
    for (const QStringList &row : printed) {
        QString line;
        for (qsizetype column = 0; column < row.size(); ++column) {
            if (column > 0)
                line += QStringLiteral("  ");
            // The last cell of a row is not padded, as nothing follows it that would need
            // aligning.
            line += column + 1 < row.size() ? row.at(column).leftJustified(widths.at(column)) : row.at(column);
        }
        // Empty cells at the end of a row still leave padding and separators behind. With a first
        // column 3 wide, the row "a", "" is built as "a" and four blanks, and is cut back to "a".
        while (line.endsWith(QLatin1Char(' ')))
            line.chop(1);
        text += line + QLatin1Char('\n');
    }
    return text;
}

// These words are the "state" values in tunnelJson(), so renaming one breaks scripts that compare
// them. With no default label, compilers can warn when a new kind is not handled.
QString tunnelKindName(TunnelState::Kind kind)
{
    switch (kind) {
    case TunnelState::Kind::Disconnected:
        return QStringLiteral("disconnected");
    case TunnelState::Kind::Connecting:
        return QStringLiteral("connecting");
    case TunnelState::Kind::Connected:
        return QStringLiteral("connected");
    case TunnelState::Kind::Disconnecting:
        return QStringLiteral("disconnecting");
    case TunnelState::Kind::Error:
        return QStringLiteral("error");
    }
    return {};
}

// The region's id is shown with or without a city, since it is what the select and connect
// commands take. The endpoint is added only while connected; for the other kinds it is ignored.
QString describeTunnel(const TunnelState &tunnel, const QString &city, const std::optional<QString> &endpoint)
{
    switch (tunnel.kind()) {
    case TunnelState::Kind::Connected: {
        // Both values go into a single arg() call, so a percent sign followed by a digit in the
        // city is not taken for a placeholder.
        QString text = city.isEmpty() ? QStringLiteral("Connected (%1)").arg(tunnel.regionId())
                                      : QStringLiteral("Connected via %1 (%2)").arg(city, tunnel.regionId());
        if (endpoint)
            text += QStringLiteral(", endpoint %1").arg(*endpoint);
        return text;
    }
    case TunnelState::Kind::Error:
        return QStringLiteral("Error: %1").arg(tunnel.message());
    case TunnelState::Kind::Disconnected:
        return QStringLiteral("Disconnected");
    case TunnelState::Kind::Connecting:
        return QStringLiteral("Connecting");
    case TunnelState::Kind::Disconnecting:
        return QStringLiteral("Disconnecting");
    }
    return {};
}

// Shows at most two units and cuts off the rest without rounding: 59,999 ms is "59 s ago" and 243
// s is "4 min 3 s ago".
QString formatAgo(std::chrono::milliseconds elapsed)
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (seconds < 60)
        return QStringLiteral("%1 s ago").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("%1 min %2 s ago").arg(seconds / 60).arg(seconds % 60);
    // The operators run from left to right: 7384 s leaves 184 after the whole hours, which is 3
    // minutes, giving "2 h 3 min ago". Hours do not turn into days, so a day and an hour reads "25
    // h 0 min ago".
    return QStringLiteral("%1 h %2 min ago").arg(seconds / 3600).arg(seconds % 3600 / 60);
}

// An inactive pass is reported without its days or plan, so those fields matter only when active
// is set.
QString describePass(const std::optional<VpnPassInfo> &pass)
{
    if (!pass)
        return QStringLiteral("None");
    if (!pass->active)
        return QStringLiteral("Inactive");
    // Only exactly 1 takes the singular; an active pass on its last hours may read "0 days left".
    const QString days = pass->daysRemaining == 1 ? QStringLiteral("1 day left")
                                                  : QStringLiteral("%1 days left").arg(pass->daysRemaining);
    return pass->planId.isEmpty() ? QStringLiteral("Active, %1").arg(days)
                                  : QStringLiteral("Active, %1 (%2)").arg(days, pass->planId);
}

namespace {

    // One "Label:  value" line each; a value from the service cannot add one.
    QString labelled(const QList<QPair<QString, QString>> &lines)
    {
        // The width includes the colon, which is padded together with its label so that the values
        // line up. With "Kill switch" as the longest label it is 12, and "Pass:" gets seven blanks
        // before the two that separate the columns.
        qsizetype width = 0;
        for (const auto &line : lines)
            width = std::max(width, line.first.size() + 1);
        QString text;
        for (const auto &line : lines)
            text += QStringLiteral("%1  %2\n")
                        .arg((line.first + QLatin1Char(':')).leftJustified(width), printableLine(line.second));
        return text;
    }

    // Falls back to the region's name when it has no city; the id is shown in both cases.
    QString regionName(const VpnRegion &region)
    {
        return QStringLiteral("%1 (%2)").arg(region.city.isEmpty() ? region.name : region.city, region.id);
    }

} // namespace

// Collects the lines in the order they are printed. Several are added only when there is something
// to say, so the label column can change width from one call to the next, and scripts should read
// statusJson() instead.
QString formatStatus(const StatusFacts &facts)
{
    QString account = QStringLiteral("Signed out");
    if (facts.signedIn) {
        account = facts.tokenHint ? QStringLiteral("Signed in (account number %1)").arg(*facts.tokenHint)
                                  : QStringLiteral("Signed in");
    }
    QList<QPair<QString, QString>> lines = {
        { QStringLiteral("Tunnel"), describeTunnel(facts.tunnel, facts.tunnelCity, facts.endpoint) },
    };
    // This line qualifies the one above it: a tunnel can be up while its server does not answer.
    if (facts.tunnel.isWithoutReply())
        lines.append({ QStringLiteral("Server"), facts.tunnel.noReplyText() });
    if (facts.sinceLastReceipt)
        lines.append({ QStringLiteral("Received"), formatAgo(*facts.sinceLastReceipt) });
    lines.append({ QStringLiteral("Account"), account });
    // When signed out, these are left out, because the default balance of 0 would otherwise read
    // as an empty account.
    if (facts.signedIn) {
        lines.append({ QStringLiteral("Balance"), formatUsd(facts.balanceUsd) });
        lines.append({ QStringLiteral("Pass"), describePass(facts.pass) });
    }
    lines.append({ QStringLiteral("Region"), regionName(facts.selectedRegion) });
    QString killSwitch = facts.killSwitch ? QStringLiteral("On") : QStringLiteral("Off");
    // The setting and the state of the block are separate facts, so the text after the comma does
    // not depend on On or Off. If both flags are set, blocking is the one reported.
    if (facts.killSwitchBlocking)
        killSwitch += QStringLiteral(", blocking everything outside the tunnel");
    else if (facts.killSwitchRulesMissing)
        killSwitch += QStringLiteral(", not blocking: its firewall rules were removed");
    lines.append({ QStringLiteral("Kill switch"), killSwitch });
    lines.append({ QStringLiteral("Lockdown"), facts.lockdown ? QStringLiteral("On") : QStringLiteral("Off") });
    // Said only when on: it is the exception to what the lines above say.
    if (facts.lanSharing)
        lines.append(
            { QStringLiteral("LAN sharing"),
              facts.lanPassing ? QStringLiteral("On, the local network passes the block") : QStringLiteral("On") });
    if (facts.excludedPrograms > 0)
        lines.append({ QStringLiteral("Excluded"),
                       facts.excludedPrograms == 1
                           ? QStringLiteral("1 program runs outside the tunnel")
                           : QStringLiteral("%1 programs run outside the tunnel").arg(facts.excludedPrograms) });
    if (facts.otherTunnel)
        lines.append({ QStringLiteral("Note"), *facts.otherTunnel });
    // First, so whoever wonders why the network is gone reads it at once.
    const QString lockdownLine = facts.lockdownLine.isEmpty() ? QString() : facts.lockdownLine + QLatin1Char('\n');
    // The lockdown sentence has no label and is put in front after the layout, so its length does
    // not affect the columns.
    return lockdownLine + labelled(lines);
}

// The first column holds only the "*" and has an empty heading. The header row is there even for
// an empty list, and no row is marked when selectedId is not among the regions.
QString formatRegions(const QList<VpnRegion> &regions, const QString &selectedId)
{
    QList<QStringList> rows = { { QString(), QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("CITY"),
                                  QStringLiteral("ENDPOINT"), QStringLiteral("STATUS"), QStringLiteral("LATENCY") } };
    for (const VpnRegion &region : regions) {
        rows.append({ region.id == selectedId ? QStringLiteral("*") : QString(), region.id, region.name, region.city,
                      QStringLiteral("%1:%2").arg(region.endpointHost).arg(region.endpointPort), region.status,
                      QStringLiteral("%1 ms").arg(region.latencyHintMs) });
    }
    return formatTable(rows);
}

// Without devices the header is left out too, and only the count remains, such as "0 of 5
// devices."
QString formatDevices(const QList<VpnDevice> &devices, qint64 maxDevices, const std::optional<QString> &activeDeviceId)
{
    QString text;
    if (!devices.isEmpty()) {
        QList<QStringList> rows = { { QString(), QStringLiteral("ID"), QStringLiteral("LABEL"),
                                      QStringLiteral("REGION"), QStringLiteral("IPV4"), QStringLiteral("IPV6") } };
        for (const VpnDevice &device : devices) {
            // An optional without a value is unequal to any string, so no device is marked when
            // this machine has none.
            rows.append({ activeDeviceId == device.id ? QStringLiteral("*") : QString(), device.id, device.label,
                          device.regionId, device.ipv4Cidr, device.ipv6Cidr });
        }
        text = formatTable(rows);
    }
    text += QStringLiteral("%1 of %2 devices.\n").arg(devices.size()).arg(maxDevices);
    return text;
}

// The two amounts are printed as given and neither is worked out from the other: 12.5 and 12500000
// give "$12.50 (12500000 micro-USDC)".
QString formatBalance(double usd, qint64 microUsdc, const std::optional<VpnPassInfo> &pass)
{
    return labelled(
        { { QStringLiteral("Balance"), QStringLiteral("%1 (%2 micro-USDC)").arg(formatUsd(usd)).arg(microUsdc) },
          { QStringLiteral("Pass"), describePass(pass) } });
}

QString formatDeposit(const UsdcAddressResponse &deposit)
{
    QStringList networks;
    for (const UsdcChainInfo &chain : deposit.chains) {
        networks.append(QStringLiteral("%1 (chain %2, %3 confirmations)")
                            .arg(chain.name)
                            .arg(chain.chainId)
                            .arg(chain.confirmations));
    }
    // Networks are joined with semicolons because each entry already has a comma inside its
    // brackets.
    return labelled({ { QStringLiteral("Address"), deposit.address },
                      { QStringLiteral("Networks"),
                        networks.isEmpty() ? QStringLiteral("None listed") : networks.join(QStringLiteral("; ")) },
                      { QStringLiteral("Minimum"), formatUsd(deposit.minDepositUsd) } });
}

// An empty string stays "" and only a missing one becomes null, so scripts can tell the two apart.
QJsonValue optionalText(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

// The keys depend on the state: regionId, endpoint and noReply appear only while connected, and
// message only for an error. Scripts should read "state" first.
QJsonObject tunnelJson(const TunnelState &tunnel, const std::optional<QString> &endpoint)
{
    QJsonObject object { { QStringLiteral("state"), tunnelKindName(tunnel.kind()) } };
    if (tunnel.isConnected()) {
        object.insert(QStringLiteral("regionId"), tunnel.regionId());
        object.insert(QStringLiteral("endpoint"), optionalText(endpoint));
    }
    if (tunnel.kind() == TunnelState::Kind::Error)
        object.insert(QStringLiteral("message"), tunnel.message());
    // While connected the key is present either way: the text when the server is not answering,
    // otherwise null.
    if (tunnel.isConnected())
        object.insert(QStringLiteral("noReply"),
                      tunnel.isWithoutReply() ? QJsonValue(tunnel.noReplyText()) : QJsonValue());
    return object;
}

QJsonObject regionJson(const VpnRegion &region)
{
    return { { QStringLiteral("id"), region.id },
             { QStringLiteral("name"), region.name },
             { QStringLiteral("countryCode"), region.countryCode },
             { QStringLiteral("city"), region.city },
             { QStringLiteral("shortBadge"), region.shortBadge() },
             { QStringLiteral("endpointHost"), region.endpointHost },
             { QStringLiteral("endpointPort"), region.endpointPort },
             { QStringLiteral("status"), region.status },
             { QStringLiteral("latencyHintMs"), region.latencyHintMs } };
}

QJsonObject deviceJson(const VpnDevice &device)
{
    QJsonObject object { { QStringLiteral("id"), device.id },
                         { QStringLiteral("label"), device.label },
                         { QStringLiteral("regionId"), device.regionId },
                         { QStringLiteral("publicKey"), device.publicKey },
                         { QStringLiteral("ipv4Cidr"), device.ipv4Cidr },
                         { QStringLiteral("ipv6Cidr"), device.ipv6Cidr },
                         { QStringLiteral("createdAt"), device.createdAt } };
    // Null stands for a device whose record does not say, which differs from a stated false.
    object.insert(QStringLiteral("peerActive"),
                  device.peerActive ? QJsonValue(*device.peerActive) : QJsonValue(QJsonValue::Null));
    return object;
}

// Null means no pass at all. An inactive pass is still written in full, with "active" false, where
// describePass() says only "Inactive".
QJsonValue passJson(const std::optional<VpnPassInfo> &pass)
{
    if (!pass)
        return QJsonValue::Null;
    return QJsonObject { { QStringLiteral("planId"), pass->planId },
                         { QStringLiteral("active"), pass->active },
                         { QStringLiteral("daysRemaining"), pass->daysRemaining },
                         { QStringLiteral("activeUntil"), pass->activeUntil },
                         { QStringLiteral("maxDevices"), pass->maxDevices } };
}

QJsonValue apiPerkJson(const std::optional<ApiPerkStatus> &perk)
{
    if (!perk)
        return QJsonValue::Null;
    return QJsonObject { { QStringLiteral("spend30dUsd"), perk->spend30dUsd },
                         { QStringLiteral("personalThresholdUsd"), perk->personalThresholdUsd },
                         { QStringLiteral("teamThresholdUsd"), perk->teamThresholdUsd },
                         { QStringLiteral("unlockedTier"), perk->unlockedTier },
                         { QStringLiteral("passExtended"), perk->passExtended } };
}

// Without networks, "chains" is an empty array rather than null, so scripts can loop over it
// unchecked.
QJsonObject depositJson(const UsdcAddressResponse &deposit)
{
    QJsonArray chains;
    for (const UsdcChainInfo &chain : deposit.chains) {
        chains.append(QJsonObject { { QStringLiteral("id"), chain.id },
                                    { QStringLiteral("name"), chain.name },
                                    { QStringLiteral("chainId"), chain.chainId },
                                    { QStringLiteral("usdcContract"), chain.usdcContract },
                                    { QStringLiteral("confirmations"), chain.confirmations } });
    }
    QJsonObject object { { QStringLiteral("address"), deposit.address },
                         { QStringLiteral("chains"), chains },
                         { QStringLiteral("minDepositUsd"), deposit.minDepositUsd } };
    // The exact minimum is passed on only if the service gave one; it is not calculated from the
    // dollar amount.
    object.insert(QStringLiteral("minDepositMicroUsdc"),
                  deposit.minDepositMicroUsdc ? QJsonValue(*deposit.minDepositMicroUsdc)
                                              : QJsonValue(QJsonValue::Null));
    return object;
}

// Unlike formatStatus(), this writes the same top-level keys on each call. The balance is
// therefore present when signed out too, and scripts need to check "signedIn" before using it.
QJsonObject statusJson(const StatusFacts &facts)
{
    // Two values are derived here. "lockdownBlocking" is true when the lockdown sentence is not
    // empty, so that text also serves as a flag. "lastReceivedSecondsAgo" is cut to whole seconds,
    // 1999 ms giving 1, and is null when no tunnel is being watched.
    return { { QStringLiteral("tunnel"), tunnelJson(facts.tunnel, facts.endpoint) },
             { QStringLiteral("signedIn"), facts.signedIn },
             { QStringLiteral("tokenHint"), optionalText(facts.tokenHint) },
             { QStringLiteral("balanceUsd"), facts.balanceUsd },
             { QStringLiteral("balanceMicroUsdc"), facts.balanceMicroUsdc },
             { QStringLiteral("pass"), passJson(facts.pass) },
             { QStringLiteral("selectedRegionId"), facts.selectedRegion.id },
             { QStringLiteral("killSwitch"), facts.killSwitch },
             { QStringLiteral("lockdown"), facts.lockdown },
             { QStringLiteral("lockdownBlocking"), !facts.lockdownLine.isEmpty() },
             { QStringLiteral("lanSharing"), facts.lanSharing },
             { QStringLiteral("lanPassing"), facts.lanPassing },
             { QStringLiteral("excludedPrograms"), facts.excludedPrograms },
             { QStringLiteral("lastReceivedSecondsAgo"),
               facts.sinceLastReceipt ? QJsonValue(
                   qint64(std::chrono::duration_cast<std::chrono::seconds>(*facts.sinceLastReceipt).count()))
                                      : QJsonValue() } };
}

} // namespace ctl
