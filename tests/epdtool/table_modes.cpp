/*
 * Runs the simulator's help once, on the first call, and keeps the mode words it lists for every
 * later call. A failing help run or an empty list throws, so the tests built on the table fail
 * rather than run with no modes.
 */
#include "table_modes.h"

#include <stdexcept>

#include "run_program.h"

namespace e2e {

const std::vector<std::string> &table_modes()
{
    static const std::vector<std::string> modes = [] {
        const test_support::run_result help = test_support::run(EPDTOOL_SIM, {"--help"});
        if (help.status != 0)
            throw std::runtime_error(std::string(EPDTOOL_SIM) + " --help ended with status " +
                                     std::to_string(help.status) + ": " + help.err);
        std::vector<std::string> words;
        int blank_lines = 0;
        for (const std::string &line : test_support::lines(help.out)) {
            // Only indented lines after the first blank line count: "  read <args>" gives "read",
            // the text from column 2 up to the next blank.
            if (line.empty())
                ++blank_lines;
            else if (blank_lines == 1 && line.starts_with("  "))
                words.push_back(line.substr(2, line.find(' ', 2) - 2));
        }
        if (words.empty())
            throw std::runtime_error(std::string("no mode in the help of ") + EPDTOOL_SIM + ":\n" + help.out);
        return words;
    }();
    return modes;
}

} // namespace e2e
