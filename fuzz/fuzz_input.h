// A command line taken from a fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz_input {

// `program`, then the NUL-separated words of the input: at most 8 words in all.
std::vector<std::string> command_line(const char *program, const std::uint8_t *data, std::size_t size);

} // namespace fuzz_input
