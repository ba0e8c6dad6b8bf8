// The event log that tests read (config::record).
#pragma once

#include "sim.h"

#include <cstdint>
#include <vector>

namespace sim {

struct event_log {
    bool record = false;
    bool record_bus = false;  // port and GPIO accesses too
    std::vector<event> events;

    void push(event_kind kind, std::uint32_t a, std::uint32_t b) { events.push_back(event{kind, a, b, {}}); }
};

} // namespace sim
