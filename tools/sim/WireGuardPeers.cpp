/*
 * Runs the wg tool once per change to an interface's peers and waits for it to end. Methods return
 * an empty string on success and otherwise a message that describes the failure.
 */
#include "WireGuardPeers.h"

#include <QProcess>

namespace sim {

namespace {
    // Applies to the start and to the finish separately, and the calling thread blocks meanwhile.
    constexpr int wgTimeoutMs = 10'000;
}

WireGuardPeers::WireGuardPeers(WireGuardServer server)
    : m_server(std::move(server))
{ }

QString WireGuardPeers::addPeer(const VpnDevice &device)
{
    return runWg({ QStringLiteral("set"), m_server.interfaceName, QStringLiteral("peer"), device.publicKey,
                   QStringLiteral("allowed-ips"), device.ipv4Cidr });
}

// The public key alone identifies the peer, so the device's address is not needed.
QString WireGuardPeers::removePeer(const VpnDevice &device)
{
    return runWg({ QStringLiteral("set"), m_server.interfaceName, QStringLiteral("peer"), device.publicKey,
                   QStringLiteral("remove") });
}

QString WireGuardPeers::runWg(const QStringList &arguments) const
{
    // An argument list, never a shell: the key comes from a client.
    QProcess wg;
    wg.start(m_server.wgProgram, arguments);
    if (!wg.waitForStarted(wgTimeoutMs))
        return QStringLiteral("%1 did not start (%2).").arg(m_server.wgProgram, wg.errorString());
    if (!wg.waitForFinished(wgTimeoutMs)) {
        // After the kill, the second wait lets the process end before its QProcess object is
        // destroyed.
        wg.kill();
        wg.waitForFinished();
        return QStringLiteral("%1 did not finish.").arg(m_server.wgProgram);
    }
    // The exit code means something only after a normal exit, so a crash is checked for first.
    if (wg.exitStatus() != QProcess::NormalExit || wg.exitCode() != 0) {
        return QStringLiteral("%1 failed (exit %2): %3")
            .arg(m_server.wgProgram)
            .arg(wg.exitCode())
            .arg(QString::fromLocal8Bit(wg.readAllStandardError()).trimmed());
    }
    return {};
}

} // namespace sim
