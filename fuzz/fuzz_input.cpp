/*
 * Turns fuzz bytes into a command line: the program name, then the words between NULs, with at
 * most eight entries in all, the program name included.
 */
#include "fuzz_input.h"

namespace {

constexpr std::size_t MAX_ARGS = 8;

} // namespace

namespace fuzz_input {

std::vector<std::string> command_line(const char *program, const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> args = {program};
    const std::string input(reinterpret_cast<const char *>(data), size);
    for (std::size_t start = 0; start < input.size() && args.size() < MAX_ARGS;) {
        std::size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        args.push_back(input.substr(start, end - start));
        // Two NULs in a row keep an empty word, but a NUL at the very end adds none, since start
        // then equals the size.
        start = end + 1;
    }
    return args;
}

} // namespace fuzz_input
