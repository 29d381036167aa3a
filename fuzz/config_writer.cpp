// The WireGuard configuration writer's validation. Input: the private key,
// IPv4 CIDR, IPv6 CIDR, DNS text, server key, endpoint host and endpoint port,
// separated by NUL bytes. Whatever values the validation accepts, the file
// read the way wg-quick reads it must hold the writer's eleven lines and
// nothing else, and the helper's grammar must read back the values written.
#include "FuzzCheck.h"
#include "TunnelConfigGrammar.h"
#include "WireGuardConfig.h"

#include <QList>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

// One Key = Value line together with the section header in force when it was read. The section
// keeps its brackets, as in "[Peer]".
struct Setting {
    QString section;
    QString key;
    QString value;
};

// Tabs, carriage returns and line feeds all count. The line and paragraph separators are named
// separately because Unicode puts them in categories of their own, not among the control
// characters.
bool hasControlCharacter(const QString &line)
{
    for (const QChar c : line) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return true;
    }
    return false;
}

// wg-quick drops everything from '#', trims, and reads [Section] and Key = Value.
QList<Setting> readAsWgQuick(const QString &text)
{
    QList<Setting> settings;
    QString section;
    for (const QString &rawLine : text.split(u'\n')) {
        const qsizetype comment = rawLine.indexOf(u'#');
        // The cut comes before the trim, so a line that is only a comment ends up empty and is
        // skipped below.
        const QString line = (comment < 0 ? rawLine : rawLine.left(comment)).trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(u'[')) {
            // The header holds for all settings up to the next one. A setting ahead of any header
            // keeps an empty section, which matches no expected entry.
            section = line;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Above zero rules out both a missing '=' (-1) and an empty key (0). Splitting at the
        // first '=' leaves later ones in the value, so "PublicKey = abc=" reads back as "abc=".
        fuzzCheck(equals > 0, "every setting line is Key = Value", line);
        settings.append({ section, line.left(equals).trimmed(), line.mid(equals + 1).trimmed() });
    }
    return settings;
}

void checkFile(const QString &text, const tarn::helper::TunnelConfig &config, const QStringList &field, qint64 port)
{
    fuzzCheck(text.endsWith(u'\n') && text.count(u'\n') == 11, "the file is eleven lines", text);
    // A line feed is itself a control character, so the line ends are taken out of a copy first.
    fuzzCheck(!hasControlCharacter(QString(text).remove(u'\n')), "no control character besides line ends", text);
    fuzzCheck(text.startsWith(QStringLiteral("# TARN WireGuard")), "the first line is the writer's comment", text);

    const QString interface = QStringLiteral("[Interface]");
    const QString peer = QStringLiteral("[Peer]");
    // An empty value here means only section and key are compared. Address, DNS and Endpoint are
    // left to the comparison with the accepted config further down.
    const QList<Setting> expected {
        { interface, QStringLiteral("PrivateKey"), field[0] },
        { interface, QStringLiteral("Address"), {} },
        { interface, QStringLiteral("DNS"), {} },
        { peer, QStringLiteral("PublicKey"), field[4] },
        { peer, QStringLiteral("Endpoint"), {} },
        { peer, QStringLiteral("AllowedIPs"), QStringLiteral("0.0.0.0/0, ::/0") },
        { peer, QStringLiteral("PersistentKeepalive"), QStringLiteral("25") },
    };
    const QList<Setting> settings = readAsWgQuick(text);
    // Must come before the loop, which indexes both lists by the same position.
    fuzzCheck(settings.size() == expected.size(), "seven settings in two sections", text);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const Setting &got = settings[i];
        const Setting &want = expected[i];
        fuzzCheck(got.section == want.section && got.key == want.key
                      && (want.value.isEmpty() || got.value == want.value),
                  "each setting reads back as written", got.section + u' ' + got.key + u'=' + got.value);
    }

    const auto parsed = tarn::helper::parseTunnelConfig(text.toStdString());
    const auto *read = std::get_if<tarn::helper::TunnelConfig>(&parsed);
    // fuzzCheck aborts on failure, so the dereferences below are reached only with a parsed
    // config.
    fuzzCheck(read != nullptr, "the helper's grammar accepts the file", text);
    fuzzCheck(*read == config, "the helper reads the values written", text);
    fuzzCheck(read->endpoint.port == port, "the port is the service's", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The explicit size keeps NUL bytes in the string, and split keeps empty parts, so an empty
    // field still holds its position.
    QStringList field = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split(QChar(u'\0'));
    // Short input is padded so that field[0] to field[6] exist; anything past the seventh field is
    // ignored.
    while (field.size() < 7)
        field.append(QString());

    VpnDevice device;
    device.ipv4Cidr = field[1];
    device.ipv6Cidr = field[2];
    VpnRegion region;
    region.dnsServers = field[3];
    region.publicKey = field[4];
    region.endpointHost = field[5];
    // Text that is no number, or one too large for 64 bits, becomes 0.
    region.endpointPort = field[6].toLongLong();

    const auto values = WireGuardConfig::values(field[0], device, region);
    if (const auto *refusal = std::get_if<QString>(&values)) {
        fuzzCheck(!refusal->isEmpty(), "a refusal says why");
        fuzzCheck(WireGuardConfig::problem(field[0], device, region) == *refusal, "problem says the same");
        return 0;
    }
    fuzzCheck(!WireGuardConfig::problem(field[0], device, region), "problem accepts the same");
    const QString text = QString::fromUtf8(WireGuardConfig::text(field[0], device, region));
    checkFile(text, std::get<tarn::helper::TunnelConfig>(values), field, region.endpointPort);
    return 0;
}
