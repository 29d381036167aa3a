#include "DeviceKey.h"

#include <QByteArray>

bool isDevicePublicKey(const QString &text)
{
    // 32 bytes are 44 base64 characters, the last one padding.
    if (text.size() != 44)
        return false;
    const QByteArray encoded = text.toLatin1();
    if (QString::fromLatin1(encoded) != text)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Re-encoding refuses spellings with stray bits in the last character.
    return decoded && decoded.decoded.size() == 32 && decoded.decoded.toBase64() == encoded;
}
