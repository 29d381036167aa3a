#pragma once

#include <QByteArray>
#include <QString>

namespace ctl {

// A QR code (level M, 8-bit mode) of the bytes, drawn with half-block
// characters so that one text row holds two module rows, inside a quiet zone
// of four modules. Light modules are the drawn ones, which suits the usual
// light-on-dark terminal; with `ansiColours` every row also sets white on
// black explicitly, so that a light-background terminal shows it the same way.
// Empty text when the bytes cannot be encoded.
QString renderTerminalQr(const QByteArray &data, bool ansiColours);

} // namespace ctl
