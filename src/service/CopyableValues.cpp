/*
 * Tests values against patterns that must match the whole text, each compiled on first use and
 * kept for later calls.
 */
#include "CopyableValues.h"

#include <QRegularExpression>

namespace CopyableValues {

bool isAccountNumber(const QString &text)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{4}-[0-9]{4}-[0-9]{4}-[0-9]{4}")));
    return pattern.match(text).hasMatch();
}

bool isDepositAddress(const QString &text)
{
    static const QRegularExpression token(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9]{1,128}")));
    static const QRegularExpression evm(QRegularExpression::anchoredPattern(QStringLiteral("0[xX][0-9A-Fa-f]{40}")));
    if (!token.match(text).hasMatch())
        return false;
    // The 0x rule comes on top of the token rule: "0x12" is a valid token and still fails here.
    return !text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || evm.match(text).hasMatch();
}

} // namespace CopyableValues
