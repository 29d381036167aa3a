#pragma once

#include <QByteArray>

#include <optional>
#include <vector>

// A QR code's modules, encoded by libqrencode at error-correction level M in
// 8-bit mode. Both the panel's picture and the terminal's drawing start here.
class QrMatrix
{
public:
    // The bytes as data, NUL bytes included; nothing when they do not fit
    // (empty, or more than the largest code holds).
    static std::optional<QrMatrix> encode(const QByteArray &bytes);

    // Modules per side, without a quiet zone.
    int size() const { return m_size; }
    // Rows and columns outside the code read as light, so callers can draw
    // any quiet zone they like by asking past the edges.
    bool isDark(int row, int column) const;

private:
    QrMatrix(int size, std::vector<bool> modules);

    int m_size = 0;
    std::vector<bool> m_modules;
};
