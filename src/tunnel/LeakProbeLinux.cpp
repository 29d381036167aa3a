/*
 * Takes a reading of the machine's network state by running system tools one at a time and handing
 * what they print to the leakcheck parsers. readFacts drives it and awaits each step before the
 * next, so the result is a series of moments and not one instant. Early answers steer later steps:
 * the servers in resolv.conf decide which routes are asked for and whether resolvectl runs, and
 * the tunnel's presence decides whether a name is looked up. A step that fails leaves its field
 * empty or unknown and the rest still run.
 */
#include "BuildConfig.h"
#include "CommandRunner.h"
#include "HelperProtocol.h"
#include "LeakProbe.h"
#include "NetworkInterface.h"

#include <QCoroSignal>
#include <QDnsLookup>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <unistd.h>

namespace leakprobe {

namespace {

    // Addresses reserved for documentation: no machine has a route of its
    // own for them, so they follow the default routes.
    const QString outside4 = QStringLiteral("198.51.100.1");
    const QString outside6 = QStringLiteral("2001:db8::1");

    QString systemTool(const QString &name)
    {
        QStringList folders;
        for (const std::string_view folder : tarn::helper::systemToolDirectories)
            folders.append(QString::fromLatin1(folder.data(), qsizetype(folder.size())));
        // Given a list of folders, Qt searches those and not PATH, so a tool installed elsewhere
        // counts as missing. An empty list would bring PATH back.
        return QStandardPaths::findExecutable(name, folders);
    }

    QMap<QString, QString> plainLocale()
    {
        // LC_ALL overrides LANG and the other LC_ variables, so the text the parsers get does not
        // change with the user's language.
        return { { QStringLiteral("LC_ALL"), QStringLiteral("C") } };
    }

    // The words of a command line, split at spaces.
    QStringList words(const char *line)
    {
        // Each single space splits: a doubled one would pass an empty argument to the tool.
        return QString::fromLatin1(line).split(u' ');
    }

    // The parameters are taken by value so that they live in the coroutine's frame across the
    // await; a reference to a caller's temporary could dangle.
    QCoro::Task<ProcessOutcome> runTool(QString name, QStringList arguments)
    {
        const QString path = systemTool(name);
        if (path.isEmpty()) {
            // A missing tool looks like a child that could not be started, so callers need to
            // check the exit code only.
            ProcessOutcome missing;
            missing.exitCode = 127;
            missing.stderrText = name + QString::fromLatin1(" is not installed");
            co_return missing;
        }
        const QMap<QString, QString> environment = plainLocale();
        co_return co_await CommandRunner::runDirectProcess(path, arguments, environment, QByteArray());
    }

    QCoro::Task<leakcheck::Route> routeTo(QString address)
    {
        const QStringList arguments = words(address.contains(u':') ? "-j -6 route get" : "-j -4 route get") << address;
        const ProcessOutcome result = co_await runTool(QString::fromLatin1("ip"), arguments);
        co_return leakcheck::parseRouteGet(result.exitCode, result.stdoutText.toUtf8(), result.stderrText);
    }

    // A name nobody has asked for before, under the service's own domain,
    // so that a cache cannot answer it and the answer says who was asked.
    QString freshName()
    {
        // The number is padded to 16 hex digits, so 255 gives check-00000000000000ff and the
        // name's length stays the same.
        return QStringLiteral("check-%1.leak-check.%2")
            .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'))
            .arg(QLatin1String(tarn::build::serviceDomain));
    }

    QCoro::Task<leakcheck::Lookup> lookUp(QString name)
    {
        QDnsLookup lookup(QDnsLookup::A, name);
        lookup.lookup();
        // A lookup that has already finished will not emit its signal again, and waiting for it
        // would hang.
        if (!lookup.isFinished())
            co_await qCoro(&lookup, &QDnsLookup::finished);
        switch (lookup.error()) {
        case QDnsLookup::NoError:
            co_return leakcheck::Lookup::answered;
        // A reply that the name does not exist still shows that a resolver answered, so it is kept
        // apart from timeouts and server errors, which fall to the default.
        case QDnsLookup::NotFoundError:
            co_return leakcheck::Lookup::notFound;
        default:
            co_return leakcheck::Lookup::noAnswer;
        }
    }

    // Looks for nft before running it, because runTool's 127 for a missing tool would otherwise
    // come out as an empty string, which stands for a table that is not there.
    QCoro::Task<std::optional<QString>> firewallTable(QString family, QString table)
    {
        // nft reads nothing for anyone but root.
        if (::geteuid() != 0 || systemTool(QString::fromLatin1("nft")).isEmpty())
            co_return std::nullopt;
        const QStringList arguments = words("list table") << family << table;
        const ProcessOutcome result = co_await runTool(QString::fromLatin1("nft"), arguments);
        co_return result.exitCode == 0 ? result.stdoutText : QString();
    }

} // namespace

QCoro::Task<leakcheck::Facts> readFacts(leakcheck::TunnelPlan plan)
{
    // The kill switch, lockdown, DNS guard and block fields keep their defaults here.
    leakcheck::Facts facts;
    facts.tunnelUp = NetworkInterface::exists(plan.interfaceName);
    facts.ipv4 = co_await routeTo(outside4);
    facts.ipv6 = co_await routeTo(outside6);

    QFile resolvConf(QString::fromLatin1("/etc/resolv.conf"));
    // Reads at most 64 KiB. If the file does not open, the server list stays empty, and neither
    // the server routes nor resolvectl are asked for.
    if (resolvConf.open(QIODevice::ReadOnly))
        facts.resolvConfServers = leakcheck::parseResolvConfServers(resolvConf.read(qint64(64) * 1024));
    bool stub = false;
    for (const QString &server : facts.resolvConfServers) {
        if (QHostAddress(server).isLoopback())
            stub = true;
        else
            facts.serverRoutes.append({ server, co_await routeTo(server) });
    }
    if (stub) {
        const QString resolvectl = QString::fromLatin1("resolvectl");
        const ProcessOutcome dns = co_await runTool(resolvectl, words("dns"));
        const ProcessOutcome domains = co_await runTool(resolvectl, words("domain"));
        if (dns.exitCode == 0 && domains.exitCode == 0)
            facts.resolvedLinks = leakcheck::parseResolvectl(dns.stdoutText, domains.stdoutText);
    }
    // Without the tunnel the lookup would go out in the clear, and say nothing.
    if (facts.tunnelUp) {
        facts.lookupName = freshName();
        facts.lookup = co_await lookUp(facts.lookupName);
    }

    // Without the interface ip exits with an error, and the addresses stay absent instead of
    // becoming an empty list.
    const QStringList addressArguments = words("-j address show dev") << plan.interfaceName;
    const ProcessOutcome addresses = co_await runTool(QString::fromLatin1("ip"), addressArguments);
    if (addresses.exitCode == 0)
        facts.interfaceAddresses = leakcheck::parseInterfaceAddresses(addresses.stdoutText.toUtf8());
    // wg-quick names its table after the interface: for wg0 it is wg-quick-wg0, looked up once in
    // each address family.
    const QString table = QString::fromLatin1("wg-quick-") + plan.interfaceName;
    facts.lanDropRules4 = co_await firewallTable(QString::fromLatin1("ip"), table);
    facts.lanDropRules6 = co_await firewallTable(QString::fromLatin1("ip6"), table);
    co_return facts;
}

} // namespace leakprobe
