// What a run has done so far, counted: the public counters, the moments at
// which injected signals are raised, and the flash commands the window of
// the trace and the dump counts.
#pragma once

#include "sim.h"

#include <cstdint>

namespace sim {

struct run_counts : counters {
    std::uint32_t moments[MOMENT_COUNT] = {};  // how many of each so far
    std::uint64_t commands_done = 0;           // flash commands completed so far
};

} // namespace sim
