// The WireGuard configuration writer's validation. Input: one flag byte (kill
// switch), then the private key, IPv4 CIDR, IPv6 CIDR, DNS text, server key,
// endpoint host and endpoint port, separated by NUL bytes. Whatever values the
// validation accepts, the file read the way wg-quick reads it must hold the
// writer's eleven lines and nothing else, each value intact.
#include "FuzzCheck.h"
#include "WireGuardConfig.h"

#include <QList>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

// One setting line together with the section it stood under. The section keeps its brackets, as in
// "[Peer]", because readAsWgQuick stores the whole header line; it stays empty for a setting that
// comes before any header.
struct Setting {
    QString section;
    QString key;
    QString value;
};

// A line feed is itself a control character, so checkFile removes line feeds from a copy before
// calling this. The line and paragraph separators belong to other Unicode categories and need
// their own tests.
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
        const QString line = (comment < 0 ? rawLine : rawLine.left(comment)).trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith(u'[')) {
            section = line;
            continue;
        }
        // Only the first '=' separates, so padding at the end of a key stays in the value:
        // "PublicKey = abc=" gives "PublicKey" and "abc=". Requiring a position above zero rejects
        // both a missing '=' (-1) and an empty key (0).
        const qsizetype equals = line.indexOf(u'=');
        fuzzCheck(equals > 0, "every setting line is Key = Value", line);
        settings.append({ section, line.left(equals).trimmed(), line.mid(equals + 1).trimmed() });
    }
    return settings;
}

void checkFile(const QString &text, const QStringList &field, qint64 port, bool killSwitch)
{
    // Both halves are needed: the count alone would accept an unterminated twelfth line. The
    // opening comment, two headers and seven settings make ten lines, which leaves one more that
    // holds no setting.
    fuzzCheck(text.endsWith(u'\n') && text.count(u'\n') == 11, "the file is eleven lines", text);
    fuzzCheck(!hasControlCharacter(QString(text).remove(u'\n')), "no control character besides line ends", text);
    fuzzCheck(
        text.startsWith(killSwitch ? QStringLiteral("# TARN Kill Switch: armed") : QStringLiteral("# TARN WireGuard")),
        "the first line is the writer's comment", text);

    const QString interface = QStringLiteral("[Interface]");
    const QString peer = QStringLiteral("[Peer]");
    // Order matters, since settings are compared by position. Except for DNS, which is compared in
    // the form dnsText gives it, the fields are used raw while the reader trims, so an accepted
    // field with an outer space would fail here.
    const QList<Setting> expected {
        { interface, QStringLiteral("PrivateKey"), field[0] },
        { interface, QStringLiteral("Address"), field[1] + QStringLiteral(", ") + field[2] },
        { interface, QStringLiteral("DNS"), WireGuardConfig::dnsText(field[3]) },
        { peer, QStringLiteral("PublicKey"), field[4] },
        { peer, QStringLiteral("Endpoint"), field[5] + u':' + QString::number(port) },
        { peer, QStringLiteral("AllowedIPs"), QStringLiteral("0.0.0.0/0, ::/0") },
        { peer, QStringLiteral("PersistentKeepalive"), QStringLiteral("25") },
    };
    const QList<Setting> settings = readAsWgQuick(text);
    // This must come before the loop, which indexes settings by the length of expected; a mismatch
    // aborts here instead of reading past the end.
    fuzzCheck(settings.size() == expected.size(), "seven settings in two sections", text);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const Setting &got = settings[i];
        const Setting &want = expected[i];
        fuzzCheck(got.section == want.section && got.key == want.key && got.value == want.value,
                  "each setting reads back as written", got.section + u' ' + got.key + u'=' + got.value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool killSwitch = data[0] & 1;
    // Empty parts are kept, so a field's position alone says what it is. An empty private key
    // still leaves the IPv4 CIDR at index 1.
    QStringList field
        = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)).split(QChar(u'\0'));
    // Short inputs are padded so that index 6 exists; parts after the seventh are ignored.
    while (field.size() < 7)
        field.append(QString());

    VpnDevice device;
    device.ipv4Cidr = field[1];
    device.ipv6Cidr = field[2];
    VpnRegion region;
    region.dnsServers = field[3];
    region.publicKey = field[4];
    region.endpointHost = field[5];
    // Text that is not a number becomes port 0 and goes to the validation as such. checkFile
    // receives this number and not the text, so "051820" is expected back as 51820.
    region.endpointPort = field[6].toLongLong();

    const std::optional<QString> refusal = WireGuardConfig::problem(field[0], device, region);
    if (refusal) {
        fuzzCheck(!refusal->isEmpty(), "a refusal says why");
        return 0;
    }
    const QString text = QString::fromUtf8(WireGuardConfig::text(field[0], device, region, killSwitch));
    checkFile(text, field, region.endpointPort, killSwitch);
    return 0;
}
