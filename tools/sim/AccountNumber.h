#pragma once

#include <QString>

#include <optional>

namespace sim::account_number {

// The 16 ASCII digits of a typed account number, whatever its grouping:
// blanks and dashes between digits are dropped, and any Unicode decimal digit
// (fullwidth, Arabic-Indic, ...) counts as the digit it stands for. Anything
// else, or a count other than 16, gives nothing.
std::optional<QString> normalised(const QString &typed);

// "dddd-dddd-dddd-dddd".
QString grouped(const QString &digits);

// The short form shown in place of the number: the last four digits.
QString hint(const QString &digits);

// A new random number of 16 ASCII digits.
QString generate();

} // namespace sim::account_number
