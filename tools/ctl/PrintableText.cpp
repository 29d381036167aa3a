#include "PrintableText.h"

namespace ctl {

namespace {

    bool isBidiControl(char16_t c)
    {
        return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E)
            || (c >= 0x2066 && c <= 0x2069);
    }

    bool isUnprintable(char16_t c)
    {
        if (c == u'\n' || c == u'\t')
            return false;
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || isBidiControl(c);
    }

} // namespace

QString printable(const QString &text)
{
    QString result = text;
    for (QChar &c : result) {
        if (isUnprintable(c.unicode()))
            c = QChar::ReplacementCharacter;
    }
    return result;
}

} // namespace ctl
