/*
 * Compares what the tunnel's configuration promises with what the system shows, and gives one
 * verdict for each aspect. The parse functions turn the configuration and the output of system
 * tools into a plan and facts; judge() then hands these to the separate checks. Nothing here runs
 * a command or keeps state between calls, so a verdict depends only on the arguments. Addresses
 * are compared as text, which works because both sides are first brought to one spelling. A value
 * that could not be read stays distinct from an empty one, and the checks treat the two
 * differently.
 */
#include "LeakCheck.h"

#include "TunnelConfigGrammar.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace leakcheck {

namespace {

    using Block = tarn::helper::StatusReport::Block;

    const QString notUp = QStringLiteral("The tunnel is not up.");

    // The address in one canonical spelling, or empty when it is not one.
    QString canonicalAddress(const QString &text)
    {
        const QHostAddress address(text);
        // Two spellings of one address must compare equal as strings: "0:0:0:0:0:0:0:1" and "::1"
        // both come out as "::1".
        return address.isNull() ? QString() : address.toString();
    }

    // "address/prefix" in one canonical spelling, or empty.
    QString canonicalNetwork(const QString &text)
    {
        const qsizetype slash = text.indexOf(u'/');
        // Catches a missing slash (-1) and an empty address before the slash (0) in one test.
        if (slash <= 0)
            return {};
        bool ok = false;
        const int prefix = text.mid(slash + 1).toInt(&ok);
        const QString address = canonicalAddress(text.left(slash));
        // The one upper limit of 128 serves both families; the prefix is not checked against the
        // address's own family.
        if (!ok || address.isEmpty() || prefix < 0 || prefix > 128)
            return {};
        // The prefix is written anew from its number, so "::1/064" becomes "::1/64". The host bits
        // stay as given, since the address itself is what gets compared, not the network around
        // it.
        return address + u'/' + QString::number(prefix);
    }

    bool isLoopback(const QString &server)
    {
        return QHostAddress(server).isLoopback();
    }

    Item item(const char *key, const char *title, Verdict verdict, const QString &detail)
    {
        return Item { QString::fromLatin1(key), QString::fromLatin1(title), verdict, detail };
    }

    QString routeText(const Route &route)
    {
        // There is no default case, so a compiler that warns about unhandled enumerators can point
        // here when a Kind is added.
        switch (route.kind) {
        case Route::Kind::device:
            return route.device;
        case Route::Kind::unreachable:
            return QStringLiteral("nowhere");
        case Route::Kind::unknown:
            break;
        }
        return QStringLiteral("an unknown way");
    }

    // IPv4 has one way to pass: out through the tunnel's device. IPv6 has three: through the same
    // device, no route at all, or a held block that stops it. The order of the tests picks the
    // detail that fits, so the block is credited only when the routes alone do not settle it.
    Item judgeRoutes(const TunnelPlan &plan, const Facts &facts)
    {
        const char *key = "routes";
        const char *title = "Default routes";
        if (!facts.tunnelUp)
            return item(key, title, Verdict::fail, notUp);
        const bool v4Tunnel = facts.ipv4.kind == Route::Kind::device && facts.ipv4.device == plan.interfaceName;
        if (!v4Tunnel)
            return item(key, title, Verdict::fail,
                        QStringLiteral("IPv4 traffic leaves through %1, not %2.")
                            .arg(routeText(facts.ipv4), plan.interfaceName));
        if (facts.ipv6.kind == Route::Kind::device && facts.ipv6.device == plan.interfaceName)
            return item(key, title, Verdict::pass,
                        QStringLiteral("IPv4 and IPv6 traffic leave through %1.").arg(plan.interfaceName));
        if (facts.ipv6.kind == Route::Kind::unreachable)
            return item(key, title, Verdict::pass,
                        QStringLiteral("IPv4 traffic leaves through %1; IPv6 has no route.").arg(plan.interfaceName));
        // block is optional, and an empty one never equals held, so an unreadable report cannot
        // excuse an IPv6 route outside the tunnel.
        if (facts.block == Block::held)
            return item(key, title, Verdict::pass,
                        QStringLiteral("IPv4 traffic leaves through %1; the kill switch blocks IPv6 on %2.")
                            .arg(plan.interfaceName, routeText(facts.ipv6)));
        return item(
            key, title, Verdict::fail,
            QStringLiteral("IPv6 traffic leaves through %1, not %2.").arg(routeText(facts.ipv6), plan.interfaceName));
    }

    bool onlyTunnelServers(const QStringList &servers, const QStringList &tunnelServers)
    {
        // all_of is true for an empty list, so a link without servers has to be refused
        // separately.
        return !servers.isEmpty() && std::all_of(servers.begin(), servers.end(), [&](const QString &server) {
            return tunnelServers.contains(canonicalAddress(server));
        });
    }

    // Passes only when the tunnel's link has nothing but the plan's servers, carries the catch-all
    // domain "~.", and is the only entry to carry it. tunnelServers must already be in canonical
    // spelling, because only the link's side is converted here.
    Item judgeResolved(const TunnelPlan &plan, const QList<ResolverLink> &links, const QStringList &tunnelServers)
    {
        const char *key = "dns-servers";
        const char *title = "DNS servers";
        const auto tunnelLink = std::find_if(links.begin(), links.end(),
                                             [&](const ResolverLink &link) { return link.name == plan.interfaceName; });
        // The end test must stay first: the rest of the condition, and everything below,
        // dereferences the iterator.
        if (tunnelLink == links.end() || !onlyTunnelServers(tunnelLink->servers, tunnelServers))
            return item(key, title, Verdict::fail,
                        QStringLiteral("systemd-resolved does not use the tunnel's DNS servers on %1.")
                            .arg(plan.interfaceName));
        if (!tunnelLink->domains.contains(QStringLiteral("~.")))
            return item(key, title, Verdict::fail,
                        QStringLiteral("systemd-resolved does not send every lookup to %1 (no ~. domain).")
                            .arg(plan.interfaceName));
        // resolved may send a lookup to every link that claims "~.", so the tunnel's claim is not
        // enough on its own. parseResolvectl() lists the global settings as an entry named
        // "Global", which this loop therefore checks too.
        for (const ResolverLink &link : links) {
            if (link.name != plan.interfaceName && link.domains.contains(QStringLiteral("~.")))
                return item(key, title, Verdict::fail,
                            QStringLiteral("systemd-resolved also sends every lookup to %1.").arg(link.name));
        }
        return item(key, title, Verdict::pass,
                    QStringLiteral("systemd-resolved sends every lookup to %1 on %2.")
                        .arg(tunnelLink->servers.join(QStringLiteral(", ")), plan.interfaceName));
    }

    // Works from the outside in: which servers resolv.conf names, where the routes to them lead,
    // and, when a loopback resolver is named, what systemd-resolved does behind it. The first
    // failure ends the check, so later steps can rely on what the earlier ones ruled out.
    Item judgeDnsServers(const TunnelPlan &plan, const Facts &facts)
    {
        const char *key = "dns-servers";
        const char *title = "DNS servers";
        QStringList tunnelServers;
        for (const QString &server : plan.dnsServers)
            tunnelServers.append(canonicalAddress(server));
        if (!facts.tunnelUp) {
            // The DNS of a tunnel that is gone: nothing answers there, and
            // lookups fail until someone removes it.
            QStringList stale;
            for (const QString &server : facts.resolvConfServers) {
                if (tunnelServers.contains(canonicalAddress(server)))
                    stale.append(server);
            }
            if (!stale.isEmpty())
                return item(key, title, Verdict::fail,
                            QStringLiteral("/etc/resolv.conf still names %1, the DNS of a tunnel that is gone.")
                                .arg(stale.join(QStringLiteral(", "))));
            return item(key, title, Verdict::fail, notUp);
        }
        if (facts.resolvConfServers.isEmpty())
            return item(key, title, Verdict::fail, QStringLiteral("/etc/resolv.conf names no DNS server."));
        QStringList others;
        bool throughStub = false;
        bool namesTunnelServer = false;
        for (const QString &server : facts.resolvConfServers) {
            // Loopback is tested first, so a local resolver never lands among the others; its real
            // upstream servers are judged further down.
            if (isLoopback(server))
                throughStub = true;
            else if (!tunnelServers.contains(canonicalAddress(server)))
                others.append(server);
            else
                namesTunnelServer = true;
        }
        // A fallback server outside the tunnel is harmless while the firewall
        // rejects DNS there: lookups fail at once instead of leaving.
        const bool rejectedOutside = facts.dnsGuard || facts.block == Block::held;
        // Rejection outside excuses a foreign server only if a tunnel server or a local resolver
        // is named as well. With the guard on, a tunnel server plus a router's address gets past
        // this test; the router's address alone fails, as no lookup could then succeed. With
        // neither guard nor block, one foreign server is enough to fail.
        if (!others.isEmpty() && !(rejectedOutside && (namesTunnelServer || throughStub)))
            return item(key, title, Verdict::fail,
                        QStringLiteral("/etc/resolv.conf also names %1.").arg(others.join(QStringLiteral(", "))));
        for (const auto &[server, route] : facts.serverRoutes) {
            // The exemption compares plain text, so serverRoutes must spell a server as
            // resolvConfServers does. A server that is not exempt fails on an unreachable or
            // unknown route too, not just on another device.
            const bool fallback = rejectedOutside && others.contains(server);
            if ((route.kind != Route::Kind::device || route.device != plan.interfaceName) && !fallback)
                return item(key, title, Verdict::fail,
                            QStringLiteral("Lookups to %1 leave through %2.").arg(server, routeText(route)));
        }
        if (throughStub) {
            // Without the links nobody can say where the stub forwards lookups, so an unreadable
            // resolver fails instead of passing unexamined.
            if (!facts.resolvedLinks)
                return item(key, title, Verdict::fail,
                            QStringLiteral("/etc/resolv.conf names a local resolver that cannot be read."));
            return judgeResolved(plan, *facts.resolvedLinks, tunnelServers);
        }
        // Foreign servers that got this far are ones the firewall rejects, with a tunnel server
        // named beside them. The check passes, but the user is still told of them.
        if (!others.isEmpty())
            return item(key, title, Verdict::pass,
                        QStringLiteral("/etc/resolv.conf also names %1, but DNS outside the tunnel is rejected.")
                            .arg(others.join(QStringLiteral(", "))));
        return item(key, title, Verdict::pass,
                    QStringLiteral("/etc/resolv.conf names only the tunnel's %1.")
                        .arg(facts.resolvConfServers.join(QStringLiteral(", "))));
    }

    Item judgeLookup(const Facts &facts)
    {
        const char *key = "dns-lookup";
        const char *title = "DNS lookup";
        if (!facts.tunnelUp)
            return item(key, title, Verdict::fail, notUp);
        // Only a lookup without any answer fails. Which server answered is not asked here; that is
        // left to judgeDnsServers().
        if (facts.lookup == Lookup::noAnswer)
            return item(key, title, Verdict::fail,
                        QStringLiteral("No DNS server answered a lookup of %1.").arg(facts.lookupName));
        return item(key, title, Verdict::pass,
                    QStringLiteral("A lookup of %1 was answered through the system's resolver.").arg(facts.lookupName));
    }

    // Unlike the other checks, this one also has something to say with the tunnel down, since a
    // block can hold without one. A held or missing block is decided by the report alone; the
    // settings count only when the block is off.
    Item judgeBlock(const Facts &facts)
    {
        const char *key = "kill-switch";
        const char *title = "Kill switch";
        if (!facts.block)
            return item(key, title, Verdict::fail,
                        QStringLiteral("The helper's report on the block could not be read."));
        switch (*facts.block) {
        case Block::held:
            return item(key, title, Verdict::pass, QStringLiteral("The block is loaded as the helper renders it."));
        case Block::missing:
            return item(key, title, Verdict::fail,
                        QStringLiteral("The block was removed or changed behind TARN's back."));
        case Block::off:
            break;
        }
        // Lockdown wants its block with or without a tunnel, so tunnelUp plays no part here, while
        // the kill switch below is held to account only when the tunnel is up.
        if (facts.lockdownOn)
            return item(key, title, Verdict::fail, QStringLiteral("Lockdown is on, but no block is loaded."));
        if (facts.killSwitchOn && facts.tunnelUp)
            return item(key, title, Verdict::fail, QStringLiteral("The kill switch is on, but no block is loaded."));
        return item(key, title, Verdict::skip, QStringLiteral("The kill switch and lockdown are off."));
    }

    Item judgeAddresses(const TunnelPlan &plan, const Facts &facts)
    {
        const char *key = "addresses";
        const char *title = "Tunnel addresses";
        if (!facts.tunnelUp)
            return item(key, title, Verdict::fail, notUp);
        if (!facts.interfaceAddresses)
            return item(key, title, Verdict::fail,
                        QStringLiteral("The addresses of %1 could not be read.").arg(plan.interfaceName));
        QStringList wanted;
        for (const QString &address : plan.addresses)
            wanted.append(canonicalNetwork(address));
        QStringList found;
        for (const QString &address : *facts.interfaceAddresses)
            found.append(canonicalNetwork(address));
        // Neither side's order means anything, so both are sorted before the comparison. Equality
        // is exact: an extra address on the interface fails just as a missing one does, and so
        // does the same address with another prefix, such as /32 against /24.
        std::sort(wanted.begin(), wanted.end());
        std::sort(found.begin(), found.end());
        // A plan without addresses fails even if the interface has none either; otherwise two
        // empty lists would count as a match.
        if (wanted.isEmpty() || wanted != found)
            return item(
                key, title, Verdict::fail,
                QStringLiteral("%1 has %2; the device has %3.")
                    .arg(plan.interfaceName, found.join(QStringLiteral(", ")), wanted.join(QStringLiteral(", "))));
        return item(
            key, title, Verdict::pass,
            QStringLiteral("%1 has the device's %2.").arg(plan.interfaceName, wanted.join(QStringLiteral(", "))));
    }

    // wg-quick's line for one address: packets for it that arrive on any
    // other interface, from anywhere but this machine, are dropped.
    QString dropRule(const QString &interfaceName, const QString &address, bool ipv6)
    {
        return QStringLiteral("iifname != \"%1\" %2 daddr %3 fib saddr type != local drop")
            .arg(interfaceName, ipv6 ? QStringLiteral("ip6") : QStringLiteral("ip"), address);
    }

    // Looks for one drop rule per planned address, in the rule text of that address's family. Each
    // address needs its own rule, so one that lacks it fails the whole check.
    Item judgeLanDrop(const TunnelPlan &plan, const Facts &facts)
    {
        const char *key = "lan-drop";
        const char *title = "LAN drop rules";
        if (!facts.tunnelUp)
            return item(key, title, Verdict::fail, notUp);
        // Both texts are required even if the plan uses one family. Rules that could not be read
        // prove nothing either way, so the verdict is skip, not fail.
        if (!facts.lanDropRules4 || !facts.lanDropRules6)
            return item(key, title, Verdict::skip,
                        QStringLiteral("Reading the firewall needs root: run \"sudo tarnctl check\"."));
        QStringList missing;
        for (const QString &network : plan.addresses) {
            // The rule names a bare address, so the prefix is cut off: "::1/128" gives "::1". A
            // colon then tells IPv6 from IPv4.
            const QString address = canonicalNetwork(network).section(u'/', 0, 0);
            const bool ipv6 = address.contains(u':');
            const QString rules = ipv6 ? *facts.lanDropRules6 : *facts.lanDropRules4;
            const QString wanted = dropRule(plan.interfaceName, address, ipv6);
            const QStringList lines = rules.split(u'\n');
            // The trimmed line must equal the rule in full. The same words inside a longer rule do
            // not count, since an added condition could narrow what is dropped.
            if (std::none_of(lines.begin(), lines.end(), [&](const QString &line) { return line.trimmed() == wanted; }))
                missing.append(address);
        }
        if (plan.addresses.isEmpty() || !missing.isEmpty())
            return item(key, title, Verdict::fail,
                        QStringLiteral("Nothing drops packets for %1 that arrive on other interfaces.")
                            .arg(missing.join(QStringLiteral(", "))));
        return item(key, title, Verdict::pass,
                    QStringLiteral("Packets for the tunnel's addresses are dropped on every other interface."));
    }

} // namespace

QString verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::pass:
        return QStringLiteral("pass");
    case Verdict::fail:
        return QStringLiteral("fail");
    case Verdict::skip:
        break;
    }
    return QStringLiteral("skip");
}

bool allPassed(const QList<Item> &items)
{
    // Skipped checks do not stand in the way, so a run without root can still succeed. An empty
    // list counts as passed.
    return std::none_of(items.begin(), items.end(), [](const Item &item) { return item.verdict == Verdict::fail; });
}

// Reads the JSON answer to a route query. An unreachable destination can show up in two ways, as a
// failed command with a telling error or as a successful answer with a rejecting route type, and
// both give the same kind. Whatever cannot be understood comes back as a default Route.
Route parseRouteGet(int exitCode, const QByteArray &json, const QString &errorText)
{
    if (exitCode != 0) {
        // The match is on the English wording, so a translated error message would not be
        // recognised as unreachable.
        if (errorText.contains(QLatin1String("Network is unreachable"))
            || errorText.contains(QLatin1String("No route to host")))
            return Route { Route::Kind::unreachable, {} };
        return {};
    }
    const QJsonDocument document = QJsonDocument::fromJson(json);
    const QJsonArray routes = document.array();
    // Broken JSON gives an empty array and ends here as well, so no separate parse error check is
    // needed.
    if (routes.size() != 1 || !routes.first().isObject())
        return {};
    const QJsonObject route = routes.first().toObject();
    const QString type = route.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("unreachable") || type == QLatin1String("blackhole") || type == QLatin1String("prohibit"))
        return Route { Route::Kind::unreachable, {} };
    const QString device = route.value(QStringLiteral("dev")).toString();
    // The name goes into the details shown to the user and is compared with the tunnel's, so only
    // a well-formed interface name is let through.
    if (!tarn::helper::detail::isInterfaceName(device.toStdString()))
        return {};
    return Route { Route::Kind::device, device };
}

QStringList parseResolvConfServers(const QByteArray &text)
{
    QStringList servers;
    for (const QByteArray &line : text.split('\n')) {
        // simplified() trims the line and turns tabs and runs of blanks into single spaces, so
        // splitting on one space gives clean words. A commented-out line fails the test on the
        // first word, and anything after the address is ignored.
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words.first() == "nameserver") {
            const QString server = canonicalAddress(QString::fromLatin1(words.at(1)));
            // An entry that is no address is left out, so a file with nothing usable gives an
            // empty list, which judgeDnsServers() reports as naming no server.
            if (!server.isEmpty())
                servers.append(server);
        }
    }
    return servers;
}

std::optional<QList<ResolverLink>> parseResolvectl(const QString &dnsText, const QString &domainText)
{
    // "Global: <items>" or "Link <index> (<name>): <items>", one a line.
    static const QRegularExpression line(QStringLiteral(R"(^(?:Global|Link \d+ \(([^()\s]{1,15})\)):(.*)$)"));
    QList<ResolverLink> links;
    // Runs once for the servers and once for the domains, and both runs fill the same list by link
    // name. "Link 3 (tun0): ::1" in the first text and "Link 3 (tun0): ~." in the second become
    // one entry with one server and one domain, which is what judgeResolved() needs to judge them
    // together.
    const auto read = [&](const QString &text, bool servers) {
        for (const QString &row : text.split(u'\n', Qt::SkipEmptyParts)) {
            // Printable ASCII only: what it names ends up in a detail line.
            const bool printable = std::all_of(row.begin(), row.end(),
                                               [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
            const QRegularExpressionMatch match = line.match(row);
            // One line of another shape rejects the whole text: a skipped line could be the very
            // link that also takes every lookup.
            if (!printable || !match.hasMatch())
                return false;
            // The name group takes no part in a "Global" line, so its capture is empty there.
            const QString name = match.captured(1).isEmpty() ? QStringLiteral("Global") : match.captured(1);
            auto link = std::find_if(links.begin(), links.end(), [&](const ResolverLink &l) { return l.name == name; });
            if (link == links.end()) {
                links.append(ResolverLink { name, {}, {} });
                // append() may move the list's storage, so the iterator is fetched again instead
                // of reusing the old one.
                link = links.end() - 1;
            }
            const QStringList items = match.captured(2).split(u' ', Qt::SkipEmptyParts);
            (servers ? link->servers : link->domains) += items;
        }
        return true;
    };
    if (!read(dnsText, true) || !read(domainText, false))
        return std::nullopt;
    return links;
}

std::optional<QStringList> parseInterfaceAddresses(const QByteArray &json)
{
    const QJsonArray interfaces = QJsonDocument::fromJson(json).array();
    // Exactly one interface is expected; unreadable JSON gives an empty array and so counts as
    // unreadable here too.
    if (interfaces.size() != 1)
        return std::nullopt;
    QStringList addresses;
    // An interface without addr_info gives an empty list, not nothing: the addresses were read and
    // there are none, so judgeAddresses() reports a mismatch instead of a failed read.
    const QJsonArray infos = interfaces.first().toObject().value(QStringLiteral("addr_info")).toArray();
    for (const auto &info : infos) {
        const QJsonObject address = info.toObject();
        // The link-local address every interface gets is no device's.
        if (address.value(QStringLiteral("scope")).toString() == QLatin1String("link"))
            continue;
        const QString local = canonicalAddress(address.value(QStringLiteral("local")).toString());
        // The default of -1 marks a prefix that is absent or not a number, since 0 is a valid
        // length.
        const int prefix = address.value(QStringLiteral("prefixlen")).toInt(-1);
        // One malformed entry discards the whole answer, as a partial list would look like a
        // complete one with addresses missing.
        if (local.isEmpty() || prefix < 0)
            return std::nullopt;
        addresses.append(local + u'/' + QString::number(prefix));
    }
    return addresses;
}

TunnelPlan parseTunnelPlan(const QString &interfaceName, const QString &configuration)
{
    TunnelPlan plan;
    plan.interfaceName = interfaceName;
    // Read as the helper reads it: a file outside the grammar plans nothing.
    const auto parsed = tarn::helper::parseTunnelConfig(configuration.toStdString());
    // get_if gives null when the result holds something other than a configuration. The plan then
    // has just the interface name, and the empty address list keeps judgeAddresses() from passing.
    const auto *config = std::get_if<tarn::helper::TunnelConfig>(&parsed);
    if (!config)
        return plan;
    // Writes "address/prefix", the form canonicalNetwork() takes apart again for the address and
    // drop rule checks.
    for (const tarn::helper::Cidr &cidr : config->addresses)
        plan.addresses.append(QString::fromStdString(tarn::helper::addressText(cidr.address)) + u'/'
                              + QString::number(cidr.prefixLength));
    for (const tarn::helper::IpAddress &server : config->dns)
        plan.dnsServers.append(QString::fromStdString(tarn::helper::addressText(server)));
    return plan;
}

QList<Item> judge(const TunnelPlan &plan, const Facts &facts)
{
    // Each check gives exactly one item, whatever the others found, and the list keeps this order.
    // A check that cannot apply still has to return a fail or skip item.
    return { judgeRoutes(plan, facts), judgeDnsServers(plan, facts), judgeLookup(facts),
             judgeBlock(facts),        judgeAddresses(plan, facts),  judgeLanDrop(plan, facts) };
}

} // namespace leakcheck
