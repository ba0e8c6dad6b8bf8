// epdtool's modes as the tests that run every mode know them: the rows of
// its mode table, read from `epdtool-sim --help`.  A test with a table of
// runs, a row or more per mode, lists them by the mode table, so that a mode
// added without a run there gets a test that fails.
#pragma once

#include <algorithm>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

// The mode words, in the table's order: the help's lines "  word <arguments>
// description" between its first and second blank line.  (A program that
// links the table reads its rows instead: one run less at each start, which
// counts under an emulator.)
const std::vector<std::string> &table_modes();

// A test's run for a mode of the table, or (case_ null) the want of one.
template <class Case>
struct mode_entry {
    std::string mode;
    const Case *case_;

    // The run's own name, or "<mode>_without_a_run_here".
    std::string name() const { return case_ != nullptr ? std::string(case_->name) : mode + "_without_a_run_here"; }
    friend void PrintTo(const mode_entry &e, std::ostream *os) { *os << e.name(); }
};

// Every case of `cases` (mode_of gives its mode word) in the order of the
// mode table (`modes`), then those whose mode is none of its rows (their
// runs fail as an invalid mode), with an entry without a case for each mode
// that has none.
template <class Case, class Mode>
std::vector<mode_entry<Case>> by_table_mode(const std::vector<const Case *> &cases, Mode mode_of,
                                            const std::vector<std::string> &modes)
{
    std::vector<mode_entry<Case>> entries;
    for (const std::string &mode : modes) {
        const std::size_t before = entries.size();
        for (const Case *c : cases) {
            if (mode_of(*c) == mode)
                entries.push_back({mode, c});
        }
        if (entries.size() == before)
            entries.push_back({mode, nullptr});
    }
    for (const Case *c : cases) {
        if (std::find(modes.begin(), modes.end(), mode_of(*c)) == modes.end())
            entries.push_back({mode_of(*c), c});
    }
    return entries;
}

template <class Case, std::size_t N, class Mode>
std::vector<mode_entry<Case>> by_table_mode(const Case (&cases)[N], Mode mode_of,
                                            const std::vector<std::string> &modes = table_modes())
{
    std::vector<const Case *> pointers;
    for (const Case &c : cases)
        pointers.push_back(&c);
    return by_table_mode(pointers, mode_of, modes);
}

} // namespace e2e
