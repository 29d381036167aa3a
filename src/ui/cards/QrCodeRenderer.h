#pragma once

#include <QImage>
#include <QString>

// Turns a text into a QR code picture. Stateless; libqrencode needs no
// context of its own.
namespace QrCodeRenderer {

// Modules of white kept around the code. The panel's white tile adds its
// own padding, so a narrow margin is enough for scanners.
inline constexpr int quietZoneModules = 2;

// The payload's UTF-8 bytes in 8-bit mode at error-correction level M, one
// module per pixel, each pixel grown to a scale x scale block. A null image
// when the payload cannot be encoded (empty, too long) or scale < 1.
QImage render(const QString &payload, double scale);

} // namespace QrCodeRenderer
