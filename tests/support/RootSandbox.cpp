#include "RootSandbox.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace rootsandbox {

namespace {

    // Reads errno, so call it right after the failing call, before another can overwrite it.
    QString systemError(const char *what)
    {
        return QStringLiteral("%1 failed: %2")
            .arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
    }

    // Records, then acts as wg-quick would on the interface named after the file.
    constexpr auto standInScript = R"sh(#!/bin/sh
records=@RECORDS@
printf '%s\n' "$@" > "$records/args"
stat -c '%a %u' "$(dirname "$2")" > "$records/directory"
stat -c '%a %u' "$2" > "$records/file"
cat "$2" > "$records/config"
/usr/bin/env -0 > "$records/environment"
name="$(basename "$2" .conf)"
case "$1" in
up)
    wireguard-go "$name" >/dev/null 2>&1 || exit 1
    sed -n 's/^PrivateKey = //p' "$2" > "$records/key"
    # wireguard-go answers on its socket a moment after it forks away.
    tries=0
    until wg set "$name" private-key "$records/key" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -lt 50 ] || exit 1
        sleep 0.05
    done
    ip link set "$name" up
    ;;
down)
    ip link del "$name" || exit 1
    ;;
esac
exit 0
)sh";

} // namespace

QString enter(Network network)
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for private namespaces");
    // The mount namespace is always new; the network one only on request, otherwise the caller's
    // network stays in use.
    const int flags = CLONE_NEWNS | (network == Network::privateNamespace ? CLONE_NEWNET : 0);
    if (::unshare(flags) != 0)
        return systemError("unshare");
    // A new mount namespace can still share mount events with its parent. Without this step, the
    // mounts that follow could spread to the machine outside.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return systemError("making / private");
    if (::mount("tarn-run", "/run", "tmpfs", 0, "mode=755") != 0)
        return systemError("mounting a private /run");
    if (network == Network::privateNamespace) {
        QProcess loopback;
        loopback.start(QStringLiteral("ip"), { "link", "set", "lo", "up" });
        loopback.waitForFinished();
    }
    return QString();
}

// Mounts stay shared with the caller's namespace here, so this does not prepare for the lay
// functions as enter does.
QString enterNetworkNamespace()
{
    if (::geteuid() != 0)
        return QStringLiteral("needs root for a private network namespace");
    if (::unshare(CLONE_NEWNET) != 0)
        return systemError("unshare(CLONE_NEWNET)");
    return QString();
}

QString layWgQuickStandIn(const QString &recordDirectory)
{
    for (const char *tool : { "/usr/bin/wg-quick", "/usr/bin/wg", "/usr/bin/wireguard-go" }) {
        if (::access(tool, X_OK) != 0)
            return QStringLiteral("%1 is not installed").arg(QLatin1String(tool));
    }
    if (::access("/dev/net/tun", R_OK | W_OK) != 0)
        return QStringLiteral("/dev/net/tun is not usable here");
    QDir().mkpath(recordDirectory);
    const QString standIn = recordDirectory + QStringLiteral("/wg-quick");
    QFile script(standIn);
    if (!script.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the wg-quick stand-in");
    script.write(QString::fromLatin1(standInScript).replace(QStringLiteral("@RECORDS@"), recordDirectory).toUtf8());
    // Closing flushes the buffered script, so the file is complete before it is mounted and run.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                          | QFile::ReadOther | QFile::ExeOther);
    if (::mount(QFile::encodeName(standIn).constData(), "/usr/bin/wg-quick", nullptr, MS_BIND, nullptr) != 0)
        return systemError("laying the stand-in over /usr/bin/wg-quick");

    // The helper refuses a configuration with DNS servers on a machine
    // without resolvconf; the stand-in above never calls it.
    const QString layer = recordDirectory + QStringLiteral("/sbin-layer");
    // The layer has a folder of its own, so that the script and its records do not show up in
    // /usr/sbin as well.
    QDir().mkpath(layer);
    QFile resolvconf(layer + QStringLiteral("/resolvconf"));
    if (!resolvconf.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write the resolvconf stand-in");
    resolvconf.write("#!/bin/sh\nexit 0\n");
    resolvconf.close();
    resolvconf.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                              | QFile::ExeOther);
    // In lowerdir the leftmost folder is on top: resolvconf comes from the layer, everything else
    // still from the real /usr/sbin. With no upper folder the result cannot be written to.
    const QByteArray layers = "lowerdir=" + QFile::encodeName(layer) + ":/usr/sbin";
    if (::mount("tarn-sbin", "/usr/sbin", "overlay", MS_RDONLY, layers.constData()) != 0)
        return systemError("laying a resolvconf stand-in over /usr/sbin");
    return QString();
}

QString layHelperConfig(const QString &origin)
{
    const QString layer = QStringLiteral("/run/tarn-etc-layer");
    if (!QDir().mkpath(layer + QStringLiteral("/tarn")))
        return QStringLiteral("cannot make the /etc layer");
    // A merged folder shows the mode of its topmost layer, so these modes become those of /etc and
    // /etc/tarn. A strict umask would otherwise close /etc to other users.
    for (const QString &folder : { layer, layer + QStringLiteral("/tarn") })
        QFile::setPermissions(folder,
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QFile config(layer + QStringLiteral("/tarn/helper.conf"));
    if (!config.open(QIODevice::WriteOnly) || config.write("service-origin = " + origin.toUtf8() + '\n') <= 0)
        return QStringLiteral("cannot write the helper's configuration");
    config.close();
    config.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // The rest of /etc shows through beneath the layer; only tarn/helper.conf is replaced or
    // added.
    const QByteArray layers = "lowerdir=" + QFile::encodeName(layer) + ":/etc";
    if (::mount("tarn-etc", "/etc", "overlay", MS_RDONLY, layers.constData()) != 0)
        return systemError("laying the helper's configuration over /etc");
    return QString();
}

// The exit status of ip is not read, so a name with no interface behind it passes silently.
void removeInterface(const QString &name)
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), { "link", "del", name });
    ip.waitForFinished();
}

} // namespace rootsandbox
