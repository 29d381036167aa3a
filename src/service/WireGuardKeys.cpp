/*
 * Makes X25519 keys with libsodium and hands them out as base64 text. Both public functions
 * initialise the library first, and a failure to do so is thrown as std::runtime_error. generate()
 * also throws if the multiplication fails, whereas publicKeyFor() answers with an empty array.
 */
#include "WireGuardKeys.h"

#include <array>
#include <sodium.h>
#include <stdexcept>

namespace WireGuardKeys {

namespace {

    void ensureSodium()
    {
        // Idempotent and thread-safe; it only fails when no entropy source exists.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium could not be initialised");
    }

    QString base64(const unsigned char *bytes, std::size_t size)
    {
        return QString::fromLatin1(
            QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size)).toBase64());
    }

} // namespace

KeyPair generate()
{
    ensureSodium();
    std::array<unsigned char, crypto_scalarmult_curve25519_BYTES> secret {};
    std::array<unsigned char, crypto_scalarmult_curve25519_BYTES> pub {};
    randombytes_buf(secret.data(), secret.size());
    // Clamping clears the three lowest bits and bit 255 and sets bit 254: a first byte of 0xFF
    // becomes 0xF8, a last byte of 0x00 becomes 0x40.
    secret[0] &= 248;
    secret[31] &= 127;
    secret[31] |= 64;
    if (crypto_scalarmult_curve25519_base(pub.data(), secret.data()) != 0)
        throw std::runtime_error("X25519 base-point multiplication failed");
    KeyPair pair { base64(secret.data(), secret.size()), base64(pub.data(), pub.size()) };
    sodium_memzero(secret.data(), secret.size());
    return pair;
}

QByteArray publicKeyFor(const QByteArray &privateKey)
{
    ensureSodium();
    // libsodium takes no length and reads 32 bytes regardless, so a shorter array must be stopped
    // here.
    if (privateKey.size() != crypto_scalarmult_curve25519_SCALARBYTES)
        return {};
    QByteArray pub(crypto_scalarmult_curve25519_BYTES, Qt::Uninitialized);
    if (crypto_scalarmult_curve25519_base(reinterpret_cast<unsigned char *>(pub.data()),
                                          reinterpret_cast<const unsigned char *>(privateKey.constData()))
        != 0)
        return {};
    return pub;
}

} // namespace WireGuardKeys
