// Unsigned numbers in C notation (0x.. hexadecimal, 0.. octal, decimal).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

// The whole text must be the number; nothing above `max`.
std::optional<std::uint64_t> parse_c_number(std::string_view text, std::uint64_t max);

} // namespace sim
