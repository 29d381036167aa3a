/*
 * Turns a private key and the service's device and region records into a wg-quick file under the
 * user's home. One checking step parses each field with the tarn::helper grammar, and both the dry
 * run and the rendering go through it, so they agree on what is acceptable. Writing renders first,
 * then prepares the folder, then swaps the finished file into place. The dry run hands a refusal
 * back as text, while rendering and writing throw it as a TarnApiError.
 */
#include "WireGuardConfig.h"

#include "TarnApiError.h"

#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WireGuardConfig {

namespace {

    const QString directoryFailure = QStringLiteral("Unable to create ~/.config/tarn directory.");
    const QString fileFailure = QStringLiteral("Unable to write ~/.config/tarn/wg0.conf with mode 600.");

    // Names only the field, not its value, so a rejected private key does not end up in an error
    // message.
    QString invalid(const char *what)
    {
        return QStringLiteral("The service sent an invalid %1 for the WireGuard configuration.")
            .arg(QLatin1String(what));
    }

    std::string utf8(const QString &text)
    {
        return text.toStdString();
    }

    // A single write may take only part of the buffer: of 300 bytes it may accept 200, and the
    // next round then asks for the remaining 100 from offset 200.
    void writeAll(int fd, const QByteArray &bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t written = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            // Zero counts as failure too; otherwise the loop could spin without progress.
            if (written <= 0)
                throw TarnApiError::configWriteFailed(fileFailure);
            done += written;
        }
    }

    void makeDirectory(const QByteArray &configDirectory, const QByteArray &tarnDirectory)
    {
        // This folder is shared with other programs, so an existing one keeps its mode.
        if (::mkdir(configDirectory.constData(), 0777) != 0 && errno != EEXIST)
            throw TarnApiError::configWriteFailed(directoryFailure);
        if (::mkdir(tarnDirectory.constData(), 0700) != 0 && errno != EEXIST)
            throw TarnApiError::configWriteFailed(directoryFailure);
        struct stat status {
        };
        // EEXIST also comes back when the name is a plain file, hence the directory test. The
        // chmod tightens a folder that already existed with a wider mode.
        if (::stat(tarnDirectory.constData(), &status) != 0 || !S_ISDIR(status.st_mode)
            || ::chmod(tarnDirectory.constData(), 0700) != 0)
            throw TarnApiError::configWriteFailed(directoryFailure);
    }

    // Readers see either the old file or the complete new one. The temporary sits beside the
    // target because a rename cannot cross file systems.
    void replaceAtomically(const QByteArray &target, const QByteArray &bytes)
    {
        // The temporary file is owner-only from the moment it exists.
        QByteArray temporary = target + ".XXXXXX";
        // Fills in the X's inside the buffer, so the later unlink and rename use the name actually
        // chosen.
        const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            throw TarnApiError::configWriteFailed(fileFailure);
        bool renamed = false;
        auto cleanUp = qScopeGuard([&] {
            if (!renamed)
                ::unlink(temporary.constData());
        });
        {
            auto closeFile = qScopeGuard([fd] { ::close(fd); });
            if (::fchmod(fd, 0600) != 0)
                throw TarnApiError::configWriteFailed(fileFailure);
            writeAll(fd, bytes);
            // Flushed before the rename, so a crash does not leave the final name on contents that
            // never reached the disk.
            if (::fsync(fd) != 0)
                throw TarnApiError::configWriteFailed(fileFailure);
        }
        if (::rename(temporary.constData(), target.constData()) != 0)
            throw TarnApiError::configWriteFailed(fileFailure);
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

// Stops at the first bad field and returns its message; a config comes back only when every field
// has passed.
std::variant<tarn::helper::TunnelConfig, QString> values(const QString &privateKeyBase64, const VpnDevice &device,
                                                         const VpnRegion &region)
{
    namespace grammar = tarn::helper;
    grammar::TunnelConfig config;
    auto privateKey = grammar::parseWireGuardKey(utf8(privateKeyBase64));
    if (!privateKey)
        return invalid("private key");
    auto addresses = grammar::parseDeviceAddresses(utf8(device.ipv4Cidr), utf8(device.ipv6Cidr));
    if (!addresses)
        return invalid("device address");
    auto dns = grammar::parseDnsServers(utf8(dnsText(region.dnsServers)));
    if (!dns)
        return invalid("DNS setting");
    auto publicKey = grammar::parseWireGuardKey(utf8(region.publicKey));
    if (!publicKey)
        return invalid("server public key");
    auto host = grammar::parseEndpointHost(utf8(region.endpointHost));
    if (!host)
        return invalid("endpoint host");
    // Checked before the narrowing below, where 65537 would silently become port 1.
    if (region.endpointPort < 1 || region.endpointPort > 65535)
        return invalid("endpoint port");
    config.privateKey = std::move(*privateKey);
    config.addresses = std::move(*addresses);
    config.dns = std::move(*dns);
    config.peerPublicKey = std::move(*publicKey);
    config.endpoint = { std::move(*host), static_cast<std::uint16_t>(region.endpointPort) };
    return config;
}

std::optional<QString> problem(const QString &privateKeyBase64, const VpnDevice &device, const VpnRegion &region)
{
    auto checked = values(privateKeyBase64, device, region);
    if (auto *reason = std::get_if<QString>(&checked))
        return std::move(*reason);
    return std::nullopt;
}

QByteArray text(const QString &privateKeyBase64, const VpnDevice &device, const VpnRegion &region)
{
    auto checked = values(privateKeyBase64, device, region);
    if (const auto *reason = std::get_if<QString>(&checked))
        throw TarnApiError::configWriteFailed(*reason);
    return QByteArray::fromStdString(tarn::helper::renderTunnelConfig(std::get<tarn::helper::TunnelConfig>(checked)));
}

QString write(const QString &homeDirectory, const QString &privateKeyBase64, const VpnDevice &device,
              const VpnRegion &region)
{
    // Rendered before anything is made: values that fail leave no folder behind.
    const QByteArray bytes = text(privateKeyBase64, device, region);
    const QString configDirectory = homeDirectory + QStringLiteral("/.config");
    const QString tarnDirectory = configDirectory + QStringLiteral("/tarn");
    makeDirectory(QFile::encodeName(configDirectory), QFile::encodeName(tarnDirectory));
    QString target = path(homeDirectory);
    replaceAtomically(QFile::encodeName(target), bytes);
    return target;
}

// Uses the same parser as the full check, so a key accepted here is not refused there.
bool isWireGuardKey(const QString &value)
{
    return tarn::helper::parseWireGuardKey(utf8(value)).has_value();
}

} // namespace WireGuardConfig
