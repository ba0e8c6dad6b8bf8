#include "parse_u32.h"

#include <cstring>

namespace {

constexpr std::uint64_t U32_MAX = 0xFFFFFFFFu;

// The digit's value in any base up to 16, or 16 when it is no digit.
unsigned digit_value(char c)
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

std::uint32_t parse_u32(const char *text)
{
    const char *p = text;
    while (*p != '\0' && std::strchr(" \t\n\v\f\r", *p) != nullptr)
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }

    std::uint64_t value = 0;
    bool too_large = false;
    for (unsigned digit = digit_value(*p); digit < base; digit = digit_value(*++p)) {
        value = value * base + digit;
        if (value > U32_MAX) {
            too_large = true;
            value = U32_MAX; // keep reading the digits; the result is fixed
        }
    }
    if (too_large)
        return static_cast<std::uint32_t>(U32_MAX);
    auto result = static_cast<std::uint32_t>(value);
    return negative ? static_cast<std::uint32_t>(0u - result) : result;
}
