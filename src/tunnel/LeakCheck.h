#pragma once

#include "HelperProtocol.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The leak check's judgement: what the system showed (read by LeakProbe)
// against what the tunnel should have made of it. Pure functions, so every
// verdict can be tested from a table of what tools print.
namespace leakcheck {

enum class Verdict { pass, fail, skip };

// One line of the check: a fixed key for scripts, a title and one line of detail.
struct Item {
    QString key;
    QString title;
    Verdict verdict = Verdict::fail;
    QString detail;

    friend bool operator==(const Item &, const Item &) = default;
};

QString verdictName(Verdict verdict);
// True when no item failed (skipped ones say why they could not look).
bool allPassed(const QList<Item> &items);

// Where the kernel sends a packet for an outside address: out of a device,
// nowhere (unreachable), or unknown when the tool's answer did not fit.
struct Route {
    enum class Kind { device, unreachable, unknown };
    Kind kind = Kind::unknown;
    QString device;
    friend bool operator==(const Route &, const Route &) = default;
};

// One link of systemd-resolved as `resolvectl dns` and `resolvectl domain`
// print it ("Global" for the global settings).
struct ResolverLink {
    QString name;
    QStringList servers;
    QStringList domains;
    friend bool operator==(const ResolverLink &, const ResolverLink &) = default;
};

// How a lookup of a fresh name through the system's resolver ended.
enum class Lookup { answered, notFound, noAnswer };

// What the tunnel was set up with: its configuration's addresses and DNS servers.
struct TunnelPlan {
    QString interfaceName;
    QStringList addresses; // "address/prefix", as the configuration's Address line
    QStringList dnsServers;
};

// Everything the probe read; an empty optional is a read that failed or was not possible.
struct Facts {
    bool tunnelUp = false;
    Route ipv4;
    Route ipv6;
    QStringList resolvConfServers;
    // systemd-resolved's links, when it answers.
    std::optional<QList<ResolverLink>> resolvedLinks;
    // Where each of resolv.conf's non-loopback servers is routed.
    QList<QPair<QString, Route>> serverRoutes;
    Lookup lookup = Lookup::noAnswer;
    QString lookupName;
    bool killSwitchOn = false;
    // The helper holds a lockdown: the block must be there with or without a tunnel.
    bool lockdownOn = false;
    std::optional<tarn::helper::StatusReport::Block> block;
    // The helper's DNS guard holds: DNS outside the tunnel is rejected.
    bool dnsGuard = false;
    std::optional<QStringList> interfaceAddresses;
    // The text of `nft list table ip[6] wg-quick-<interface>`; absent when it
    // cannot be read (not root), empty when the table is not there.
    std::optional<QString> lanDropRules4;
    std::optional<QString> lanDropRules6;
};

// Parsers of what the tools print; each refuses (empty) what does not fit.
Route parseRouteGet(int exitCode, const QByteArray &json, const QString &errorText);
QStringList parseResolvConfServers(const QByteArray &text);
std::optional<QList<ResolverLink>> parseResolvectl(const QString &dnsText, const QString &domainText);
// The interface's addresses as "address/prefix", its link-local one left out.
std::optional<QStringList> parseInterfaceAddresses(const QByteArray &json);
// The Address and DNS lines of the wg-quick configuration the tunnel was
// started from; none from a file outside the helper's grammar.
TunnelPlan parseTunnelPlan(const QString &interfaceName, const QString &configuration);

QList<Item> judge(const TunnelPlan &plan, const Facts &facts);

} // namespace leakcheck
