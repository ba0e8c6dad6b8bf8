/*
 * Splits EPDSIM_* lists into their items and reads numbers in C notation from them, stopping the
 * run through config_error when a number is malformed or larger than allowed.
 */
#include "env_items.h"

#include "c_number.h"
#include "run_stop.h"

namespace sim {

std::vector<std::string_view> split(std::string_view list)
{
    std::vector<std::string_view> items;
    while (!list.empty()) {
        std::size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        // Empty items from ",," or a leading or trailing comma are dropped, so "a,,b," gives "a"
        // and "b".
        if (!item.empty())
            items.push_back(item);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return items;
}

std::uint64_t number_or_die(const char *variable, std::string_view item, std::string_view text, std::uint64_t max)
{
    std::optional<std::uint64_t> value = parse_c_number(text, max);
    // The message quotes the whole item, not only `text`.
    if (!value)
        config_error("%s: \"%.*s\" needs a number in C notation up to %llu", variable, static_cast<int>(item.size()),
                     item.data(), static_cast<unsigned long long>(max));
    return *value;
}

} // namespace sim
