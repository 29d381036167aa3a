/*
 * Converts account numbers between what people type, the bare 16 digits and the forms shown;
 * grouped and hint expect the bare digits that normalised and generate give.
 */
#include "AccountNumber.h"

#include <QChar>
#include <QList>
#include <QRandomGenerator>

namespace sim::account_number {

namespace {
    constexpr int digitCount = 16;
}

std::optional<QString> normalised(const QString &typed)
{
    QString digits;
    // Goes by code point, because some decimal digits take two UTF-16 units.
    for (const uint codePoint : typed.toUcs4()) {
        if (QChar::isSpace(codePoint) || QChar::category(codePoint) == QChar::Punctuation_Dash)
            continue;
        if (QChar::category(codePoint) != QChar::Number_DecimalDigit)
            return std::nullopt;
        // A fullwidth 7 has the digit value 7 and is stored as ASCII '7'.
        digits.append(QChar(u'0' + QChar::digitValue(codePoint)));
    }
    if (digits.size() != digitCount)
        return std::nullopt;
    return digits;
}

QString grouped(const QString &digits)
{
    QString result;
    // Dashes go before positions 4, 8 and 12, never at the ends.
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            result.append(u'-');
        result.append(digits.at(i));
    }
    return result;
}

QString hint(const QString &digits)
{
    return QStringLiteral("\u2026") + digits.right(4);
}

QString generate()
{
    QString digits;
    // A leading zero would read as a shorter number to some people; avoid it.
    digits.append(QChar(u'1' + QRandomGenerator::system()->bounded(9)));
    while (digits.size() < digitCount)
        digits.append(QChar(u'0' + QRandomGenerator::system()->bounded(10)));
    return digits;
}

} // namespace sim::account_number
