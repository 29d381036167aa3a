/*
 * Turns the text of a firewall mark into a typed value or refuses it whole. parseFwmark drops one
 * line break, settles "off", picks the base from the prefix and hands the bare digits to
 * parseNumber, which bounds them to 32 bits.
 */
#include "Fwmark.h"

namespace killswitch {

namespace {

    std::optional<std::uint32_t> parseNumber(std::string_view digits, unsigned base)
    {
        if (digits.empty())
            return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : digits) {
            unsigned digit = 0;
            if (c >= '0' && c <= '9')
                digit = static_cast<unsigned>(c - '0');
            else if (base == 16 && c >= 'a' && c <= 'f')
                digit = static_cast<unsigned>(c - 'a' + 10);
            else if (base == 16 && c >= 'A' && c <= 'F')
                digit = static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
            value = value * base + digit;
            // Checked after each digit, so the 64-bit sum cannot wrap on long input: 4294967296 is
            // refused at its tenth digit.
            if (value > UINT32_MAX)
                return std::nullopt;
        }
        return static_cast<std::uint32_t>(value);
    }

} // namespace

std::optional<Fwmark> parseFwmark(std::string_view text)
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text == "off")
        return Fwmark {};

    // Stays empty for a decimal with a leading zero, so "010" is refused while a lone "0" parses.
    std::optional<std::uint32_t> number;
    if (text.starts_with("0x") || text.starts_with("0X"))
        number = parseNumber(text.substr(2), 16);
    else if (!(text.size() > 1 && text.front() == '0'))
        number = parseNumber(text, 10);
    if (!number)
        return std::nullopt;
    // A mark of zero marks nothing.
    if (*number == 0)
        return Fwmark {};
    return Fwmark { number };
}

} // namespace killswitch
