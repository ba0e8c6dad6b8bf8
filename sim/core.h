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

    // Whether a trace line of kind `what` (a trace_event bit) is written now.
    bool traces(unsigned what) const { return trace && (cfg.trace_events & what) != 0 && in_window(); }
    // Whether the present moment lies inside the configured window.
    bool in_window() const
    {
        const run_window &w = cfg.window;
        return now >= w.from_ns && now <= w.to_ns && commands_done + 1 >= w.from_command &&
               commands_done < w.to_command;
    }
    // A flash command has completed (after its trace line).
    void command_done()
    {
        if (++commands_done + 1 == cfg.window.from_command)
            window_command_ns = now;
    }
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
    std::uint64_t commands_done = 0;      // flash commands completed so far
    std::uint64_t window_command_ns = 0;  // when the window's first command began

    // A trace line at the current time; call only when traces() holds.
    void trace_line(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    // A wire of the value change dump takes `value`, within the window or not.
    void change(wire w, std::uint32_t value) const
    {
        if (vcd)
            dump_change(w, value);
    }
    void push(event_kind kind, std::uint32_t a, std::uint32_t b) { log.push_back(event{kind, a, b, {}}); }
    void flush() const;

    // The run has passed one more `m`: counts it and raises the signals
    // injected for it.
    void passed(moment m)
    {
        ++moments[static_cast<unsigned>(m)];
        if (!cfg.fault.signals.empty()) [[unlikely]]
            raise_injected(m);
    }
    void raise_injected(moment m);
    void dump_change(wire w, std::uint32_t value) const;
    void begin_dump() const;
    std::uint32_t moments[MOMENT_COUNT] = {};  // how many of each so far
};

// Set by a program that answers the bus accesses of another program's
// instructions on the model: names the instruction whose access is being
// answered, and a refusal line then says ", by <that>" before its time.
// Null, or a function giving null, adds nothing.
extern const char *(*violation_site)();

// Configuration errors found before a machine exists.
[[noreturn]] void config_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Virtual time as "<seconds>.<microseconds>", right-aligned in 13 columns.
struct time_text {
    explicit time_text(std::uint64_t ns);
    char text[32];
};

} // namespace sim
