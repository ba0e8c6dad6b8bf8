// Plain references for the number conversions of the tools' command lines,
// written from their documented rules and sharing no code with them.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace reference {

inline bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The digit's value, or 36 when the character is none.
inline unsigned digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned>(c - 'A' + 10);
    return 36;
}

// epdtool's addresses and counts: decimal digits, or "0x" or "0X" and
// hexadecimal digits, nothing else; a value past 0x7fffffff is refused too.
inline std::optional<std::int32_t> epdtool_number(const std::string &text)
{
    std::string digits = text;
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        digits = text.substr(2);
    }
    if (digits.empty())
        return std::nullopt;
    std::int64_t value = 0;
    for (char c : digits) {
        if (digit(c) >= base)
            return std::nullopt;
        value = value * base + digit(c);
        if (value > INT32_MAX)
            return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// physpoke's number words, taken from the host's 64-bit strtoull with base 0:
// the word must be the number and nothing else, and the number's magnitude
// must fit in 32 bits; a minus sign then negates it modulo 2^32. The fault is
// named as the tool names it: "no_digits" when nothing converts,
// "no_hex_digits" when the conversion ends on the x of a "0x" prefix,
// "trailing" when anything else is left, then "too_large".
struct physpoke_word {
    std::uint32_t value = 0;
    const char *fault = "none";
};

inline physpoke_word physpoke_number(const std::string &text)
{
    static_assert(sizeof(unsigned long long) == 8);
    const char *const start = text.c_str();
    char *end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(start, &end, 0);
    const bool out_of_range = errno == ERANGE;
    std::size_t i = 0;
    while (i < text.size() && is_blank(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (end == start)
        return {0, "no_digits"};
    if (*end != '\0') {
        const bool bare_prefix = end == start + i + 1 && text[i] == '0' && (*end == 'x' || *end == 'X');
        return {0, bare_prefix ? "no_hex_digits" : "trailing"};
    }
    const unsigned long long magnitude = negative ? 0 - value : value;
    if (out_of_range || magnitude > UINT32_MAX)
        return {0, "too_large"};
    const auto low = static_cast<std::uint32_t>(magnitude);
    return {negative ? 0 - low : low, "none"};
}

} // namespace reference
