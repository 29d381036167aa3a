#pragma once

#include <QString>

// Values from the service that the user copies elsewhere or pays to; each is
// checked whole before it is shown, copied or drawn as a QR code.
namespace CopyableValues {

// 16 ASCII digits grouped in fours: "1234-5678-9012-3456".
bool isAccountNumber(const QString &text);

// One token of ASCII letters and digits, up to 128 of them; one that begins
// with "0x" is an EVM address: "0x" and 40 hexadecimal digits.
bool isDepositAddress(const QString &text);

} // namespace CopyableValues
