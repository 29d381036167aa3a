/*
 * Gives the current mount namespace the files and daemons of one DNS resolver setup, and takes
 * them away again. lay() puts a package's folders over /usr and a writable overlay over /etc,
 * writes a plain resolv.conf, then does the setup that openresolv, resolvconf or systemd-resolved
 * needs. Each step returns an empty string on success or the reason it failed, and a failed lay()
 * leaves what it had done for close() to undo. Both the mounts and /run must be private to the
 * test, since close() deletes /run/resolvconf and /run/systemd whole.
 */
#pragma once

#include "BusConfig.h"
#include "TestSupport.h"
#include "WorldCommands.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <sys/mount.h>
#include <utility>
#include <vector>

namespace leaksworld {

// The stacks' files, and the mounts and daemons one of them needs, undone in
// reverse by close().
class ResolverStack
{
public:
    // Its layers go under `layers` (on a private tmpfs); the unpacked
    // packages are in `stacks`, one folder each (resolver-stacks.sh).
    ResolverStack(QString layers, QString stacks)
        : m_layers(std::move(layers))
        , m_stacks(std::move(stacks))
    { }
    ~ResolverStack() { close(); }

    // An empty name lays no package, only the /etc overlay with the plain resolv.conf. Call
    // close() before laying another stack: the folders emptied here are in use by an /etc overlay
    // that is still mounted.
    QString lay(const QString &name)
    {
        m_name = name;
        const QString upper = m_layers + QStringLiteral("/etc-upper");
        // Overlayfs wants its work folder empty and on the same filesystem as the upper one, hence
        // two siblings made afresh each time.
        const QString work = m_layers + QStringLiteral("/etc-work");
        for (const QString &folder : { upper, work }) {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
        }
        const QString root = name.isEmpty() ? QString() : m_stacks + u'/' + name;
        if (!root.isEmpty()) {
            for (const char *folder : { "usr/sbin", "usr/bin", "usr/lib" }) {
                const QString layer = root + u'/' + QLatin1String(folder);
                if (!QFileInfo(layer).isDir())
                    continue;
                const QString target = u'/' + QLatin1String(folder);
                // The leftmost lower folder is on top, so the package's files hide the machine's
                // of the same name and the rest shows through. Colons and commas separate overlay
                // options, so the paths may contain neither.
                if (QString problem = mount(QStringLiteral("lowerdir=%1:%2").arg(layer, target), target, true);
                    !problem.isEmpty())
                    return problem;
            }
        }
        const bool hasEtc = !root.isEmpty() && QFileInfo(root + QStringLiteral("/etc")).isDir();
        const QString lower = hasEtc ? root + QStringLiteral("/etc:/etc") : QStringLiteral("/etc");
        // Writes to /etc from here on land in the upper folder, and the machine's own files stay
        // as they were. This must precede every change to /etc below.
        if (QString problem
            = mount(QStringLiteral("lowerdir=%1,upperdir=%2,workdir=%3").arg(lower, upper, work), "/etc", false);
            !problem.isEmpty())
            return problem;
        // The machine before the stack: the LAN's server, as DHCP would have set it.
        if (!replaceResolvConf("nameserver 10.99.0.1\n"))
            return QStringLiteral("cannot write /etc/resolv.conf");

        if (name == QLatin1String("openresolv"))
            return addLanServer(QStringLiteral("tvc"));
        if (name == QLatin1String("resolvconf")) {
            // What the package's installation does: resolv.conf becomes its output.
            QFile::remove(QStringLiteral("/etc/resolv.conf"));
            // The link is relative to /etc, so it leads to /run/resolvconf/resolv.conf. It may
            // dangle until resolvconf writes that file.
            if (!QFile::link(QStringLiteral("../run/resolvconf/resolv.conf"), QStringLiteral("/etc/resolv.conf"))
                || !QDir().mkpath(QStringLiteral("/run/resolvconf/interface")))
                return QStringLiteral("cannot link /etc/resolv.conf to resolvconf's");
            if (const Run enabled = run({ "resolvconf", "--enable-updates" }); enabled.exitCode != 0)
                return QStringLiteral("resolvconf --enable-updates: ") + enabled.err;
            return addLanServer(QStringLiteral("tvc.inet"));
        }
        if (name == QLatin1String("systemd-resolved"))
            return startResolved();
        return QString();
    }

    // What a user's resolver looks like: resolv.conf's bytes, and for
    // systemd-resolved its own account of every link.
    QByteArray state() const
    {
        QFile file(QStringLiteral("/etc/resolv.conf"));
        // The marker keeps a missing file, or a link that leads nowhere, distinct from an empty
        // one when two states are compared.
        QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("(unreadable)");
        // Its labels are aligned to the longest one shown, which says nothing of the settings.
        if (m_name == QLatin1String("systemd-resolved")) {
            for (const QString &line : run({ "resolvectl", "status" }).out.split(u'\n'))
                text += line.simplified().toUtf8() + '\n';
        }
        return text;
    }

    QString log() const
    {
        QFile file(m_layers + QStringLiteral("/daemon.log"));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    void close()
    {
        // Daemons go first, since they run from the mounted folders. The mounts then come off last
        // to first, /etc before the /usr folders; detaching works even while a file there is still
        // open.
        testsupport::stopInReverse(m_daemons);
        while (!m_mounts.isEmpty())
            ::umount2(QFile::encodeName(m_mounts.takeLast()).constData(), MNT_DETACH);
        ::umount2("/run/dbus", MNT_DETACH);
        QDir(QStringLiteral("/run/resolvconf")).removeRecursively();
        QDir(QStringLiteral("/run/systemd")).removeRecursively();
    }

private:
    QString mount(const QString &options, const QString &target, bool readOnly)
    {
        if (::mount("tarn-leaks", QFile::encodeName(target).constData(), "overlay", readOnly ? MS_RDONLY : 0,
                    options.toUtf8().constData())
            != 0)
            return systemError("laying a stack's files") + QStringLiteral(" over ") + target;
        // Recorded only once the mount has succeeded, so close() never unmounts a folder this
        // object did not cover.
        m_mounts.append(target);
        return QString();
    }

    static bool replaceResolvConf(const QByteArray &text)
    {
        // Where resolv.conf is a symbolic link, writing through it would change its target,
        // perhaps outside /etc. Removing it first makes a plain file; a missing one is no error.
        QFile::remove(QStringLiteral("/etc/resolv.conf"));
        QFile file(QStringLiteral("/etc/resolv.conf"));
        return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
    }

    static QString addLanServer(const QString &record)
    {
        const Run added = run({ "resolvconf", "-a", record }, "nameserver 10.99.0.1\n");
        return added.exitCode == 0 ? QString() : QStringLiteral("resolvconf -a %1: %2").arg(record, added.err);
    }

    // Does not wait for the program to be ready; callers poll for that. Output is appended, so
    // both daemons share the log that the error messages quote.
    QProcess *startDaemon(const QString &program, const QStringList &arguments)
    {
        auto &process = m_daemons.emplace_back(std::make_unique<QProcess>());
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setStandardOutputFile(m_layers + QStringLiteral("/daemon.log"), QIODevice::Append);
        process->start(program, arguments);
        return process.get();
    }

    // A private system bus on the standard path and systemd-resolved on it,
    // its own user added to a copy of /etc/passwd and /etc/group.
    QString startResolved()
    {
        // The user and group number 60991 must match the chown of /run/systemd/resolve below,
        // where the daemon writes under this account.
        for (const auto &[file, line] : { std::pair { "/etc/passwd", "systemd-resolve:x:60991:60991::/:/bin/false\n" },
                                          std::pair { "/etc/group", "systemd-resolve:x:60991:\n" } }) {
            QFile account(QString::fromLatin1(file));
            if (!account.open(QIODevice::Append) || account.write(line) <= 0)
                return QStringLiteral("cannot add the systemd-resolve user to ") + QLatin1String(file);
        }
        QFile settings(QStringLiteral("/etc/systemd/resolved.conf"));
        if (!settings.open(QIODevice::WriteOnly)
            || settings.write("[Resolve]\nFallbackDNS=\nLLMNR=no\nMulticastDNS=no\nDNSSEC=no\nCache=no\n") <= 0)
            return QStringLiteral("cannot write resolved.conf");
        // Closing flushes the buffered text to disk before the daemon reads it; the bus
        // configuration below needs the same.
        settings.close();
        QDir().mkpath(QStringLiteral("/run/dbus"));
        // The fresh tmpfs hides any socket already there, so the wait below can only see the new
        // bus's own. This mount is not in m_mounts; close() unmounts it by path.
        if (::mount("tarn-dbus", "/run/dbus", "tmpfs", 0, "mode=755") != 0)
            return systemError("mounting /run/dbus");
        QDir().mkpath(QStringLiteral("/run/systemd/resolve"));
        if (::chown("/run/systemd/resolve", 60991, 60991) != 0)
            return systemError("chown /run/systemd/resolve");
        QFile bus(m_layers + QStringLiteral("/system-bus.conf"));
        if (!bus.open(QIODevice::WriteOnly)
            || bus.write(testsupport::busConfig(testsupport::BusType::system,
                                                QStringLiteral("unix:path=/run/dbus/system_bus_socket")))
                <= 0)
            return QStringLiteral("cannot write the bus configuration");
        bus.close();
        // With --nofork the daemon stays the process that QProcess started, so it can be stopped
        // later. It has to be up before systemd-resolved, which is reached over this bus.
        startDaemon(QStringLiteral("dbus-daemon"), { "--config-file=" + bus.fileName(), "--nofork", "--nopidfile" });
        if (!testsupport::waitUntil([] { return QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket")); },
                                    10000))
            return QStringLiteral("the private system bus did not start: ") + log();
        // Programs reach systemd-resolved through its stub listener; written
        // first, since in this mode it takes the servers this file names.
        if (!replaceResolvConf("nameserver 127.0.0.53\noptions edns0 trust-ad\n"))
            return QStringLiteral("cannot write /etc/resolv.conf");
        startDaemon(QStringLiteral("/usr/lib/systemd/systemd-resolved"), {});
        if (!testsupport::waitUntil([] { return run({ "resolvectl", "status" }).exitCode == 0; }, 15000))
            return QStringLiteral("systemd-resolved did not answer: ") + log();
        // Does for systemd-resolved what addLanServer() does for the other two. The interface tvc
        // must already exist.
        if (const Run dns = run({ "resolvectl", "dns", "tvc", QStringLiteral("10.99.0.1") }); dns.exitCode != 0)
            return QStringLiteral("resolvectl dns tvc: ") + dns.err;
        return QString();
    }

    QString m_layers;
    QString m_stacks;
    QString m_name;
    // Mount targets in the order they were laid, which close() needs to undo them backwards.
    QStringList m_mounts;
    std::vector<std::unique_ptr<QProcess>> m_daemons;
};

} // namespace leaksworld
