#include "outputs.h"

#include "trace_file.h"
#include "vcd_file.h"

#include <cstdarg>

namespace sim {

run_outputs::run_outputs(const config &cfg, const virtual_clock &clock, run_counts &counts)
    : _cfg(cfg), _clock(clock), _counts(counts)
{
    if (!cfg.trace_path.empty())
        trace = std::make_unique<trace_file>(cfg.trace_path);
    if (!cfg.vcd_path.empty()) {
        vcd = std::make_unique<vcd_file>(cfg.vcd_path, !cfg.fault.hrdy_stuck);
        begin_dump();
    }
}

run_outputs::~run_outputs() = default;

void run_outputs::trace_line(const char *format, ...) const
{
    std::va_list args;
    va_start(args, format);
    trace->line(_clock.now, format, args);
    va_end(args);
}

void run_outputs::dump_change(wire w, std::uint32_t value) const
{
    if (!vcd->begun())
        begin_dump();
    vcd->change(_clock.now, w, value, vcd->begun() && in_window());
}

// The dump starts with every wire's value at the window's start, written
// once that start has passed: at the first change after it, or at the end.
void run_outputs::begin_dump() const
{
    const run_window &w = _cfg.window;
    if (_clock.now < w.from_ns || _counts.commands_done + 1 < w.from_command)
        return;
    vcd->begin(w.from_ns > _window_command_ns ? w.from_ns : _window_command_ns);
}

void run_outputs::flush() const
{
    if (trace)
        trace->flush();
    if (vcd) {
        if (!vcd->begun())
            begin_dump();
        vcd->flush();
    }
}

} // namespace sim
