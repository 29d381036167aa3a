#include "QrCodeRenderer.h"

#include <qrencode.h>

#include <cmath>
#include <memory>

namespace QrCodeRenderer {

namespace {

    struct QrCodeDeleter {
        void operator()(QRcode *code) const { QRcode_free(code); }
    };

} // namespace

QImage render(const QString &payload, double scale)
{
    const int pixelsPerModule = static_cast<int>(std::lround(scale));
    if (pixelsPerModule < 1)
        return {};

    const QByteArray bytes = payload.toUtf8();
    // Encoding the bytes as data (not as a string) keeps them in 8-bit mode
    // whatever they hold, NUL bytes included.
    std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeData(
        static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code)
        return {};

    const int modules = code->width;
    const int side = (modules + 2 * quietZoneModules) * pixelsPerModule;
    QImage image(side, side, QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    image.fill(0xff);

    for (int row = 0; row < modules; ++row) {
        for (int column = 0; column < modules; ++column) {
            // Bit 0 of each byte says whether the module is dark.
            if ((code->data[row * modules + column] & 1) == 0)
                continue;
            const int left = (column + quietZoneModules) * pixelsPerModule;
            const int top = (row + quietZoneModules) * pixelsPerModule;
            for (int y = top; y < top + pixelsPerModule; ++y) {
                uchar *line = image.scanLine(y);
                std::fill(line + left, line + left + pixelsPerModule, uchar(0));
            }
        }
    }
    return image;
}

} // namespace QrCodeRenderer
