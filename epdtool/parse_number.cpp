#include "parse_number.h"

#include <cstdlib>
#include <cstring>
#include <limits>

std::int32_t parse_number(const char *text)
{
    const bool hex = std::strlen(text) > 1 && text[0] == '0' && text[1] == 'x';
    const long long value = std::strtoll(text, nullptr, hex ? 16 : 10);
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (value < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}
