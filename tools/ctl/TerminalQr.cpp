#include "TerminalQr.h"

#include <qrencode.h>

#include <memory>

namespace ctl {

namespace {

constexpr int quietZone = 4;

struct QrCodeDeleter {
    void operator()(QRcode *code) const { QRcode_free(code); }
};

} // namespace

QString renderTerminalQr(const QByteArray &data, bool ansiColours)
{
    const std::unique_ptr<QRcode, QrCodeDeleter> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char *>(data.constData()), 0, QR_ECLEVEL_M));
    if (!code)
        return {};

    const int width = code->width;
    const int padded = width + 2 * quietZone;
    const auto isLight = [&](int row, int column) {
        row -= quietZone;
        column -= quietZone;
        if (row < 0 || column < 0 || row >= width || column >= width)
            return true;
        return (code->data[row * width + column] & 1) == 0;
    };

    QString text;
    for (int row = 0; row < padded; row += 2) {
        if (ansiColours)
            text += QStringLiteral("\x1b[97;40m");
        for (int column = 0; column < padded; ++column) {
            const bool top = isLight(row, column);
            // The row below the last one belongs to the quiet zone.
            const bool bottom = row + 1 < padded ? isLight(row + 1, column) : false;
            if (top && bottom)
                text += QChar(0x2588); // full block
            else if (top)
                text += QChar(0x2580); // upper half
            else if (bottom)
                text += QChar(0x2584); // lower half
            else
                text += QLatin1Char(' ');
        }
        if (ansiColours)
            text += QStringLiteral("\x1b[0m");
        text += QLatin1Char('\n');
    }
    return text;
}

} // namespace ctl
