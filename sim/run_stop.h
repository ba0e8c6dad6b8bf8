// How a run ends when it cannot go on, for the parts that need it and know
// nothing of the machine: a configuration error before the machine exists,
// a failure during the run, and the time as refusals and the trace print it.
#pragma once

#include <cstdint>

namespace sim {

// The machine, as a part that fails sees it.  Stopping writes out what the
// outputs hold and the run report before the line on standard error.
class run_stop {
public:
    // Stops the run with a plain "sim: <message>" line (configuration and file errors).
    [[noreturn]] void fail(const char *format, ...) const __attribute__((format(printf, 2, 3)));

protected:
    run_stop() = default;
    ~run_stop() = default;
    run_stop(const run_stop &) = default;
    run_stop &operator=(const run_stop &) = default;

    // Ends the process with `status` after `line` on standard error.
    [[noreturn]] virtual void stop(int status, const char *line) const = 0;
};

// Configuration errors found before a machine exists.
[[noreturn]] void config_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Flushes standard output (whatever the tool printed so far must survive
// the stop), then `line` on standard error, then ends with `status`.
[[noreturn]] void end_process(int status, const char *line);

// Virtual time as "<seconds>.<microseconds>", right-aligned in 13 columns.
struct time_text {
    explicit time_text(std::uint64_t ns);
    char text[32];
};

} // namespace sim
