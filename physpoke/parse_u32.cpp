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

parsed_u32 parse_u32(const char *text)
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
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        if (digit_value(p[2]) >= 16)
            return {0, number_fault::no_hex_digits};
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    if (digit_value(*p) >= base)
        return {0, number_fault::no_digits};

    // 0xFFFFFFFF * 16 + 15 still fits in 64 bits: one step past the limit
    // cannot wrap, and the digits after it are only read to find the word's end.
    std::uint64_t value = 0;
    for (unsigned digit = digit_value(*p); digit < base; digit = digit_value(*++p)) {
        if (value <= U32_MAX)
            value = value * base + digit;
    }
    if (*p != '\0')
        return {0, number_fault::trailing};
    if (value > U32_MAX)
        return {0, number_fault::too_large};
    auto result = static_cast<std::uint32_t>(value);
    return {negative ? static_cast<std::uint32_t>(0u - result) : result, number_fault::none};
}
