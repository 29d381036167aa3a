// The leak check's parsers of what ip, resolvectl and resolv.conf print, and
// the verdicts on what they parse. Input: up to five texts separated by NUL
// bytes (route JSON, resolvectl dns, resolvectl domain, resolv.conf, address JSON).
#include "FuzzCheck.h"
#include "LeakCheck.h"

#include <QHostAddress>

#include <cstddef>
#include <cstdint>

namespace {

// Line feeds count as control characters here, so passing this test also means that the text is a
// single line.
bool hasControlCharacter(const QString &text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QList<QByteArray> parts = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).split('\0');
    // A missing part reads as empty, so a short input still runs every parser. Parts after the
    // fifth are ignored.
    const auto part = [&](qsizetype at) { return at < parts.size() ? parts.at(at) : QByteArray(); };

    leakcheck::Facts facts;
    // Fixed to true, so judge always sees a tunnel that is up, whatever the input says.
    facts.tunnelUp = true;
    facts.ipv4 = leakcheck::parseRouteGet(0, part(0), QString());
    facts.ipv6 = leakcheck::parseRouteGet(2, part(0), QString::fromUtf8(part(0)));
    // The device name is checked only when the route is of the device kind; other outcomes pass on
    // to judge unchecked.
    if (facts.ipv4.kind == leakcheck::Route::Kind::device)
        fuzzCheck(tarn::helper::detail::isInterfaceName(facts.ipv4.device.toStdString()),
                  "a route's device is an interface name", facts.ipv4.device);
    facts.resolvedLinks = leakcheck::parseResolvectl(QString::fromUtf8(part(1)), QString::fromUtf8(part(2)));
    facts.resolvConfServers = leakcheck::parseResolvConfServers(part(3));
    for (const QString &server : facts.resolvConfServers)
        fuzzCheck(!QHostAddress(server).isNull(), "resolv.conf's servers are addresses", server);
    facts.interfaceAddresses = leakcheck::parseInterfaceAddresses(part(4));
    if (facts.interfaceAddresses) {
        for (const QString &address : *facts.interfaceAddresses)
            fuzzCheck(!QHostAddress(address.section(u'/', 0, 0)).isNull(), "interface addresses are addresses",
                      address);
    }
    // The first two parts serve again as raw rule text, and the fourth again as the plan's text
    // below, so one input reaches several readers without needing more separators.
    facts.lanDropRules4 = QString::fromUtf8(part(0));
    facts.lanDropRules6 = QString::fromUtf8(part(1));

    const leakcheck::TunnelPlan plan = leakcheck::parseTunnelPlan(QStringLiteral("tarn0"), QString::fromUtf8(part(3)));
    const QList<leakcheck::Item> items = leakcheck::judge(plan, facts);
    // The count must be six for any mix of facts, so a check that cannot decide still has to
    // return an item, and the loop below requires that item to carry a detail.
    fuzzCheck(items.size() == 6, "every check has a verdict");
    for (const leakcheck::Item &item : items)
        fuzzCheck(!item.detail.isEmpty() && !hasControlCharacter(item.detail), "each detail is one printable line",
                  item.detail);
    return 0;
}
