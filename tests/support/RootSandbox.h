#pragma once

#include <QString>

// The prologue of the tests that run the real root helper: before
// QCoreApplication, while the process has one thread, it moves into a mount
// namespace of its own with a private /run (and, when asked, a network
// namespace of its own), so the helper's files, firewall tables and
// interfaces never reach the machine. Returns why it cannot, or nothing.
namespace rootsandbox {

enum class Network { shared, privateNamespace };

QString enter(Network network);

// Only a network namespace of this process's own, for the suites that load
// firewall tables and write no files; the same moment as enter().
QString enterNetworkNamespace();

// A stand-in for wg-quick laid over /usr/bin/wg-quick in this namespace: it
// records its arguments, its environment and the file it was handed into
// recordDirectory, and for "up" makes a real WireGuard interface named after
// the file (wireguard-go, with the file's private key), which "down" removes.
// A resolvconf that does nothing goes over /usr/sbin beside it, since the
// helper refuses DNS servers on a machine without one.
// Needs Network::privateNamespace. Returns why it cannot, or nothing.
QString layWgQuickStandIn(const QString &recordDirectory);

// The root helper's configuration naming this origin, laid over /etc as
// /etc/tarn/helper.conf (root's, mode 0644) in this mount namespace only:
// /etc itself becomes a read-only overlay of the same files. Lay it before
// any bind mount into /etc. Returns why it cannot, or nothing.
QString layHelperConfig(const QString &origin);

// Removes the interface a stand-in made, so the wireguard-go behind it exits.
void removeInterface(const QString &name);

} // namespace rootsandbox
