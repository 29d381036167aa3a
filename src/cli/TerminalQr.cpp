#include "TerminalQr.h"

#include "QrMatrix.h"

namespace ctl {

namespace {

    constexpr int quietZone = 4;

} // namespace

QString renderTerminalQr(const QByteArray &data, bool ansiColours)
{
    const std::optional<QrMatrix> code = QrMatrix::encode(data);
    if (!code)
        return {};

    const int padded = code->size() + 2 * quietZone;
    const auto isLight = [&](int row, int column) { return !code->isDark(row - quietZone, column - quietZone); };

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
