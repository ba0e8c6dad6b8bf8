/*
 * Turns a typed address or byte count into a number one character at a time: each character's
 * base-16 value must be below the base in force, so "00x10" fails at its 'x' and "0x" alone has no
 * digit.
 */
#include "parse_number.h"

#include <limits>

namespace {

// The digit's value in base 16, or 16 when the character is no digit.
unsigned hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    return 16;
}

} // namespace

std::optional<std::int32_t> parse_number(const char *text)
{
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0')
        return std::nullopt;  // no digit at all
    constexpr std::int64_t LARGEST = std::numeric_limits<std::int32_t>::max();
    std::int64_t value = 0;
    for (; *text != '\0'; ++text) {
        const unsigned d = hex_digit(*text);
        if (d >= base)
            return std::nullopt;
        value = value * base + d;
        // The check follows every digit, so the 64-bit value never passes sixteen times the limit:
        // "0x80000000" is refused at its last digit.
        if (value > LARGEST)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}
