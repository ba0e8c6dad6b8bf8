// EPDSIM_TRACE_EVENTS and EPDSIM_WINDOW: which lines the trace gets and the
// stretch of the run that the trace and the value change dump cover.
#pragma once

#include "sim.h"

#include <string_view>

namespace sim {

// "reg,flash,..." into trace_event bits; empty means every kind.  An
// unknown name, or a list of commas alone, ends the process as config_error
// does.
unsigned parse_trace_events(std::string_view list);

// "FROM..TO", each bound a virtual time with its unit (1.5s, 200ms, 10us,
// 500ns), cmd:N for the N-th flash command, or empty for an open end.  An
// empty text is the whole run.  A garbled text or a window that ends before
// it begins ends the process as config_error does.
run_window parse_window(std::string_view text);

} // namespace sim
