// The model's virtual clock: device time since the run began, and the mark
// where the tool's bring-up ended.
#pragma once

#include <cstdint>

namespace sim {

struct virtual_clock {
    std::uint64_t now = 0;  // virtual time in ns

    // The tool's bring-up is over: its self-test has read scratch 1.
    void end_bring_up()
    {
        if (!bring_up_done) {
            bring_up_done = true;
            bring_up_end_ns = now;
        }
    }
    bool bring_up_done = false;
    std::uint64_t bring_up_end_ns = 0;
};

} // namespace sim
