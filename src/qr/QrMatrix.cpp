#include "QrMatrix.h"

#include <qrencode.h>

#include <memory>

namespace {

struct QrCodeDeleter {
    void operator()(QRcode *code) const { QRcode_free(code); }
};

} // namespace

std::optional<QrMatrix> QrMatrix::encode(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    // Encoding the bytes as data (not as a string) keeps them in 8-bit mode
    // whatever they hold.
    const std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code)
        return std::nullopt;

    const int size = code->width;
    std::vector<bool> modules(size_t(size) * size_t(size));
    // Bit 0 of each byte says whether the module is dark.
    for (size_t i = 0; i < modules.size(); ++i)
        modules[i] = (code->data[i] & 1) != 0;
    return QrMatrix(size, std::move(modules));
}

QrMatrix::QrMatrix(int size, std::vector<bool> modules)
    : m_size(size)
    , m_modules(std::move(modules))
{ }

bool QrMatrix::isDark(int row, int column) const
{
    if (row < 0 || column < 0 || row >= m_size || column >= m_size)
        return false;
    return m_modules[size_t(row) * size_t(m_size) + size_t(column)];
}
