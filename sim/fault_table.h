// The faults EPDSIM_FAULTS can inject, one row each.  The parser, the list it
// gives when it refuses a name, and the list the manual page is held against
// all read this one table.
#pragma once

#include "sim.h"

#include <span>
#include <string>
#include <string_view>

namespace sim {

struct fault_row {
    const char *name;
    // What follows "name=" as the user is told it ("N", "ADDR"); nullptr for
    // a fault that takes no value.
    const char *argument;
    // A value the fault accepts; nullptr where `argument` is.
    const char *example;
    // A fault without a value sets this flag.
    bool faults::*flag;
    // A fault with a value checks it (part of the list item `item`) and records it.
    void (*take)(faults &f, std::string_view item, std::string_view value);
};

std::span<const fault_row> fault_table();

// Every fault as it is written: "name" or "name=ARGUMENT".
std::string fault_text(const fault_row &row);

// EPDSIM_FAULTS's comma-separated list into `f`; a malformed item ends the
// process with a "sim: ..." line.
void parse_faults(std::string_view list, faults &f);

} // namespace sim
