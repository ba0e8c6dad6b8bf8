// State shared by every part of the machine: the configuration, its parts
// (clock, counts, event log, outputs, signal injection, run report), and
// the one way a run is stopped.
#pragma once

#include "clock.h"
#include "event_log.h"
#include "outputs.h"
#include "run_counts.h"
#include "run_report.h"
#include "run_stop.h"
#include "signal_injection.h"
#include "sim.h"

namespace sim {

struct core final : run_stop {
    explicit core(const config &cfg);
    core(const core &) = delete;
    core &operator=(const core &) = delete;
    ~core() = default;

    config cfg;
    virtual_clock clock;
    run_counts counts;
    event_log log;
    run_outputs outputs;
    signal_injection signals;
    run_report report;
    // Something watches the run (the event log, the trace or the dump): the
    // one test on the bus path for all of them.
    const bool watched;

    // Stops the run: "sim: <message> (at <virtual time> s)" on standard error.
    [[noreturn, gnu::cold]] void violation(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    // Ends the process as a cut supply would, after `line` on standard error.
    [[noreturn]] void power_loss(const char *line) const;

private:
    // Whatever the tool printed so far must survive the stop, and so must
    // the trace, the dump and the report.
    [[noreturn]] void stop(int status, const char *line) const override;
};

// Set by a program that answers the bus accesses of another program's
// instructions on the model: names the instruction whose access is being
// answered, and a refusal line then says ", by <that>" before its time.
// Null, or a function giving null, adds nothing.
extern const char *(*violation_site)();

} // namespace sim
