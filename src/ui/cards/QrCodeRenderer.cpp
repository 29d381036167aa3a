/*
 * Encodes the text into a module matrix and paints its dark modules as black blocks on a white
 * greyscale image; a failure at any stage returns a null image.
 */
#include "QrCodeRenderer.h"

#include "QrMatrix.h"

#include <cmath>

namespace QrCodeRenderer {

QImage render(const QString &payload, double scale)
{
    const int pixelsPerModule = static_cast<int>(std::lround(scale));
    if (pixelsPerModule < 1)
        return {};
    const std::optional<QrMatrix> code = QrMatrix::encode(payload.toUtf8());
    if (!code)
        return {};

    const int modules = code->size();
    // The margin counts on both sides: 21 modules at scale 8 give (21 + 4) * 8 = 200 pixels.
    const int side = (modules + 2 * quietZoneModules) * pixelsPerModule;
    QImage image(side, side, QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    image.fill(0xff);

    for (int row = 0; row < modules; ++row) {
        for (int column = 0; column < modules; ++column) {
            if (!code->isDark(row, column))
                continue;
            const int left = (column + quietZoneModules) * pixelsPerModule;
            const int top = (row + quietZoneModules) * pixelsPerModule;
            for (int y = top; y < top + pixelsPerModule; ++y) {
                // Fetched per row because QImage pads its lines to 32 bits, so rows need not be
                // contiguous.
                uchar *line = image.scanLine(y);
                std::fill(line + left, line + left + pixelsPerModule, uchar(0));
            }
        }
    }
    return image;
}

} // namespace QrCodeRenderer
