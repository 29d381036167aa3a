/*
 * Checks the values received for a tunnel, renders them as a wg-quick configuration and puts the
 * result on disk. write() runs the whole path: problem() must pass before anything is touched,
 * then the directories are made, text() renders the lines and the file is swapped in by a rename.
 * text() itself checks nothing, so other callers must run problem() first. System call failures
 * surface as TarnApiError::configWriteFailed, and the errno detail is dropped in favour of a fixed
 * message.
 */
#include "WireGuardConfig.h"

#include "TarnApiError.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WireGuardConfig {

namespace {

    const QString directoryFailure = QStringLiteral("Unable to create ~/.config/tarn directory.");
    const QString fileFailure = QStringLiteral("Unable to write ~/.config/tarn/wg0.conf with mode 600.");

    // Names only the kind of value that failed; the value itself, which may be the private key,
    // stays out of the message.
    QString invalid(const char *what)
    {
        return QStringLiteral("The service sent an invalid %1 for the WireGuard configuration.")
            .arg(QLatin1String(what));
    }

    bool hasControlCharacter(const QString &value)
    {
        // Other_Control covers line feed, carriage return, tab and DEL. U+2028 and U+2029 belong
        // to other Unicode categories, so they are tested by name.
        return std::any_of(value.cbegin(), value.cend(), [](QChar c) {
            return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
        });
    }

    bool isIPv4(const QString &value)
    {
        static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
            "((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\\.){3}(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])")));
        return pattern.match(value).hasMatch();
    }

    bool isIPv6(const QString &value)
    {
        static const QRegularExpression characters(
            QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-Fa-f:.]+")));
        if (!characters.match(value).hasMatch())
            return false;
        in6_addr address {};
        return inet_pton(AF_INET6, value.toLatin1().constData(), &address) == 1;
    }

    bool isHostName(const QString &value)
    {
        // A label has 1 to 63 characters (1 + 61 + 1) and starts and ends with a letter or digit;
        // hyphens may stand only between. A single label and one trailing dot are accepted.
        static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral(
            "[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?")));
        return value.size() <= 253 && pattern.match(value).hasMatch();
    }

    // The device's own tunnel address: one host (/32 or /128) that is routed
    // nowhere else; a wider prefix would pull part of the user's LAN into the tunnel.
    bool isTunnelHost(const QString &cidr, bool ipv4)
    {
        const qsizetype slash = cidr.indexOf(u'/');
        if (slash < 0)
            return false;
        const QString address = cidr.left(slash);
        const QString prefix = cidr.mid(slash + 1);
        if (ipv4 ? (!isIPv4(address) || prefix != u"32") : (!isIPv6(address) || prefix != u"128"))
            return false;
        const QHostAddress host(address);
        return !host.isNull() && !host.isLoopback() && !host.isLinkLocal() && !host.isMulticast() && !host.isBroadcast()
            && host != QHostAddress(QHostAddress::AnyIPv4) && host != QHostAddress(QHostAddress::AnyIPv6);
    }

    // wg-quick takes any name in the DNS line for a search domain: addresses only.
    constexpr qsizetype maxDnsServers = 4;

    bool isDnsList(const QString &text)
    {
        const QStringList items = text.split(u',');
        if (items.size() > maxDnsServers)
            return false;
        return std::all_of(items.cbegin(), items.cend(), [](const QString &item) {
            QString name = item;
            // Only plain spaces are stripped; a tab or line feed stays in the name and makes the
            // address match fail.
            while (name.startsWith(u' '))
                name.remove(0, 1);
            while (name.endsWith(u' '))
                name.chop(1);
            return isIPv4(name) || isIPv6(name);
        });
    }

    void writeAll(int fd, const QByteArray &bytes)
    {
        qsizetype done = 0;
        // write() may take only part of the data: if 150 of 400 bytes go out, the next round
        // starts at offset 150 and asks for 250. A signal before any byte is written just repeats
        // the call, while a result of 0 counts as failure so the loop cannot spin.
        while (done < bytes.size()) {
            const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw TarnApiError::configWriteFailed(fileFailure);
            done += written;
        }
    }

    void makeDirectory(const QByteArray &configDirectory, const QByteArray &tarnDirectory)
    {
        // An existing ~/.config is accepted and keeps its mode; a new one gets 0777 less the
        // umask.
        if (::mkdir(configDirectory.constData(), 0777) != 0 && errno != EEXIST)
            throw TarnApiError::configWriteFailed(directoryFailure);
        if (::mkdir(tarnDirectory.constData(), 0700) != 0 && errno != EEXIST)
            throw TarnApiError::configWriteFailed(directoryFailure);
        struct stat status {
        };
        // EEXIST also arises when a plain file has the name, hence the directory test. mkdir's
        // mode affects only a new directory, so chmod brings an existing one to 0700 as well.
        if (::stat(tarnDirectory.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
            || ::chmod(tarnDirectory.constData(), 0700) != 0)
            throw TarnApiError::configWriteFailed(directoryFailure);
    }

    void replaceAtomically(const QByteArray &target, const QByteArray &bytes)
    {
        // The temporary file is owner-only from the moment it exists.
        QByteArray temporary = target + ".XXXXXX";
        // mkostemp overwrites the X characters in the buffer with the name it chose, so temporary
        // is the real path from here on. It lies beside the target because rename() cannot cross
        // file systems.
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            throw TarnApiError::configWriteFailed(fileFailure);
        bool renamed = false;
        auto cleanUp = qScopeGuard([&] {
            if (!renamed)
                ::unlink(temporary.constData());
        });
        {
            // The inner scope closes the descriptor before the rename. On a throw inside it, the
            // file is closed first and then removed by cleanUp.
            auto closeFile = qScopeGuard([fd] { ::close(fd); });
            if (::fchmod(fd, 0600) != 0)
                throw TarnApiError::configWriteFailed(fileFailure);
            writeAll(fd, bytes);
            // The data must reach the disk before the rename, or a crash could leave wg0.conf
            // pointing at incomplete contents.
            if (::fsync(fd) != 0)
                throw TarnApiError::configWriteFailed(fileFailure);
        }
        if (::rename(temporary.constData(), target.constData()) != 0)
            throw TarnApiError::configWriteFailed(fileFailure);
        // Set only after success: the temporary name is then gone, and cleanUp has nothing to
        // remove.
        renamed = true;
    }

} // namespace

QString path(const QString &homeDirectory)
{
    return homeDirectory + QStringLiteral("/.config/tarn/wg0.conf");
}

QString dnsText(const QString &dnsServers)
{
    const QString trimmed = dnsServers.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("1.1.1.1") : trimmed;
}

QByteArray text(const QString &privateKeyBase64, const VpnDevice &device, const VpnRegion &region, bool killSwitch)
{
    // The flag selects this first line and nothing else; the routes below are the same either way.
    const QString firstLine = killSwitch ? QStringLiteral("# TARN Kill Switch: armed (strict full-tunnel routing)")
                                         : QStringLiteral("# TARN WireGuard configuration");
    const QStringList lines {
        firstLine,
        QStringLiteral("[Interface]"),
        QStringLiteral("PrivateKey = ") + privateKeyBase64,
        QStringLiteral("Address = ") + device.ipv4Cidr + QStringLiteral(", ") + device.ipv6Cidr,
        QStringLiteral("DNS = ") + dnsText(region.dnsServers),
        QString(),
        QStringLiteral("[Peer]"),
        QStringLiteral("PublicKey = ") + region.publicKey,
        QStringLiteral("Endpoint = ") + region.endpointHost + u':' + QString::number(region.endpointPort),
        QStringLiteral("AllowedIPs = 0.0.0.0/0, ::/0"),
        QStringLiteral("PersistentKeepalive = 25"),
    };
    return (lines.join(u'\n') + u'\n').toUtf8();
}

std::optional<QString> problem(const QString &privateKeyBase64, const VpnDevice &device, const VpnRegion &region)
{
    if (!isWireGuardKey(privateKeyBase64))
        return invalid("private key");
    if (!isTunnelHost(device.ipv4Cidr, true) || !isTunnelHost(device.ipv6Cidr, false))
        return invalid("device address");
    if (hasControlCharacter(region.dnsServers.trimmed()) || !isDnsList(dnsText(region.dnsServers)))
        return invalid("DNS setting");
    if (!isWireGuardKey(region.publicKey))
        return invalid("server public key");
    if (hasControlCharacter(region.endpointHost)
        || !(isIPv4(region.endpointHost) || isIPv6(region.endpointHost) || isHostName(region.endpointHost)))
        return invalid("endpoint host");
    if (region.endpointPort < 1 || region.endpointPort > 65535)
        return invalid("endpoint port");
    return std::nullopt;
}

QString write(const QString &homeDirectory, const QString &privateKeyBase64, const VpnDevice &device,
              const VpnRegion &region, bool killSwitch)
{
    // Checking first means a bad reply leaves an existing wg0.conf as it was.
    if (const auto reason = problem(privateKeyBase64, device, region))
        throw TarnApiError::configWriteFailed(*reason);
    const QString configDirectory = homeDirectory + QStringLiteral("/.config");
    const QString tarnDirectory = configDirectory + QStringLiteral("/tarn");
    makeDirectory(QFile::encodeName(configDirectory), QFile::encodeName(tarnDirectory));
    QString target = path(homeDirectory);
    replaceAtomically(QFile::encodeName(target), text(privateKeyBase64, device, region, killSwitch));
    return target;
}

bool isWireGuardKey(const QString &value)
{
    // 32 bytes make 11 base64 groups, 44 characters with one "=". 31 or 33 bytes also encode to
    // 44, so the decoded size is checked as well.
    if (value.size() != 44)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // 43 characters carry 258 bits for 256 bits of key. Re-encoding rejects a text whose two spare
    // bits are not zero, so each key has one accepted spelling.
    return decoded && decoded.decoded.size() == 32 && QString::fromLatin1(decoded.decoded.toBase64()) == value;
}

} // namespace WireGuardConfig
