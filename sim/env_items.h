// Pieces shared by the EPDSIM_* parsers: comma-separated lists, numbers in C
// notation, and the lists of accepted items that a refusal names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The non-empty items of a comma-separated list.
std::vector<std::string_view> split(std::string_view list);

// `text` (a part of the list item `item`) as a number up to `max`; anything
// else ends the process with a line that names `variable` and `item`.
std::uint64_t number_or_die(const char *variable, std::string_view item, std::string_view text, std::uint64_t max);

// "a, b, c": `text` of every row, in order.
template <typename Rows, typename Text> std::string joined(const Rows &rows, Text text)
{
    std::string list;
    for (const auto &row : rows) {
        if (!list.empty())
            list += ", ";
        list += text(row);
    }
    return list;
}

} // namespace sim
