/*
 * Parses text that must be wholly one unsigned number in C notation, at most max; anything else
 * gives nullopt.
 */
#include "c_number.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace sim {

std::optional<std::uint64_t> parse_c_number(std::string_view text, std::uint64_t max)
{
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;  // no sign, no blanks
    // strtoull needs a NUL-terminated string, which a string_view does not promise.
    std::string copy(text);
    char *end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(copy.c_str(), &end, 0);
    if (errno != 0 || end != copy.c_str() + copy.size() || value > max)
        return std::nullopt;
    return value;
}

} // namespace sim
