#pragma once

#include <QByteArray>
#include <QString>

namespace WireGuardKeys {

struct KeyPair {
    QString privateKeyBase64; // 44 characters, padded
    QString publicKeyBase64;
};

// A new X25519 key pair from the system's secure random source, the private
// key clamped the way `wg genkey` clamps it.
KeyPair generate();

// The public key of a 32-byte private key (X25519 base-point multiplication);
// empty when the input is not 32 bytes.
QByteArray publicKeyFor(const QByteArray &privateKey);

} // namespace WireGuardKeys
