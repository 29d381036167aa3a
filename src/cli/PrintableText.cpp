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
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || isBidiControl(c);
    }

    // Whatever a terminal, a pager or an editor may take for the end of a line.
    bool isLineBreak(char16_t c)
    {
        return c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f' || c == 0x0085 || c == 0x2028 || c == 0x2029;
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

QString printableLine(const QString &text)
{
    QString result = text;
    for (QChar &c : result) {
        const char16_t code = c.unicode();
        if (isLineBreak(code) || code == u'\t')
            c = QLatin1Char(' ');
        else if (isUnprintable(code))
            c = QChar::ReplacementCharacter;
    }
    return result;
}

} // namespace ctl
