// State shared by every part of the machine: configuration, virtual clock,
// counters, the event log and the optional trace and VCD outputs, plus the
// one way a run is stopped.
#pragma once

#include "sim.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

class trace_file;
class vcd_file;

// Signals of the value change dump.
enum class wire : std::uint8_t { reset, hdc, hrdy, chip_select, flash_busy, data_port };

struct core {
    explicit core(const config &cfg);
    ~core();
    core(const core &) = delete;
    core &operator=(const core &) = delete;

    config cfg;
    counters count;
    std::uint64_t now = 0;         // virtual time in ns
    bool record = false;
    bool record_bus = false;       // port and GPIO accesses too
    std::vector<event> log;
    std::unique_ptr<trace_file> trace;  // null when tracing is off
    std::unique_ptr<vcd_file> vcd;      // null when no dump is written

    // Stops the run: "sim: <message> (at <virtual time> s)" on standard error.
    [[noreturn]] void violation(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    // Stops the run with a plain "sim: <message>" line (configuration and file errors).
    [[noreturn]] void fail(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    // Ends the process as a cut supply would, after `line` on standard error.
    [[noreturn]] void power_loss(const char *line) const;

    // A trace line at the current time; call only when `trace` is set.
    void note(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void change(wire w, std::uint32_t value) const;
    void push(event_kind kind, std::uint32_t a, std::uint32_t b) { log.push_back(event{kind, a, b, {}}); }
    void flush() const;

    // Counts one more `m` and raises the signals injected for it.
    void reached(moment m)
    {
        ++moments[static_cast<unsigned>(m)];
        if (!cfg.fault.signals.empty()) [[unlikely]]
            raise_injected(m);
    }
    void raise_injected(moment m);
    std::uint32_t moments[MOMENT_COUNT] = {};  // how many of each so far
};

// Configuration errors found before a machine exists.
[[noreturn]] void config_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Virtual time as "<seconds>.<microseconds>", right-aligned in 13 columns.
struct time_text {
    explicit time_text(std::uint64_t ns);
    char text[32];
};

} // namespace sim
