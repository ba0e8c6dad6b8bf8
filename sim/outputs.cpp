/*
 * Manages the run's optional trace file and value change dump against a virtual clock and a window
 * bounded by time and by command count. open starts the run once. begin_dump writes the dump's
 * starting values only after the window's start has passed, so open, each change and the final
 * flush all try it. A lost write ends the run through the owner's fail, and name_unwritten reports
 * one a single time otherwise.
 */
#include "outputs.h"

#include "trace_file.h"
#include "vcd_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace sim {

run_outputs::run_outputs(const run_stop &owner, const config &cfg, const virtual_clock &clock, run_counts &counts)
    : _owner(owner), _trace_events(cfg.trace_events), _window(cfg.window), _clock(clock), _counts(counts)
{
    // An empty path leaves that file unmade and its pointer null.
    if (!cfg.trace_path.empty())
        trace = std::make_unique<trace_file>(owner, cfg.trace_path);
    if (!cfg.vcd_path.empty())
        vcd = std::make_unique<vcd_file>(owner, cfg.vcd_path, !cfg.fault.hrdy_stuck);
}

void run_outputs::open()
{
    // A second call does nothing, so the files are made or emptied once per run.
    if (_begun)
        return;
    _begun = true;
    if (trace)
        trace->open();
    if (vcd) {
        vcd->open();
        begin_dump();
    }
}

bool run_outputs::opened() const
{
    return _begun || (trace && trace->is_open()) || (vcd && vcd->is_open());
}

run_outputs::~run_outputs() = default;

void run_outputs::trace_line(const char *format, ...) const
{
    std::va_list args;
    va_start(args, format);
    trace->line(_clock.now, format, args);
    va_end(args);
    // Any write lost so far ends the run here, right after the line that may have lost it.
    stop_if_unwritten();
}

void run_outputs::dump_change(wire w, std::uint32_t value) const
{
    if (!vcd->begun())
        begin_dump();
    // The last argument holds only once the dump has begun and the present moment lies inside the
    // window.
    vcd->change(_clock.now, w, value, vcd->begun() && in_window());
    stop_if_unwritten();
}

// The dump starts with every wire's value at the window's start, written
// once that start has passed: at the first change after it, or at the end.
void run_outputs::begin_dump() const
{
    const run_window &w = _window;
    // commands_done + 1 is the command under way: with from_command 3, the dump waits until two
    // commands are done.
    if (_clock.now < w.from_ns || _counts.commands_done + 1 < w.from_command)
        return;
    // The start is the later of from_ns and the time the window's first command began: from_ns
    // 5000 with that command at 8000 gives 8000.
    vcd->begin(w.from_ns > _window_command_ns ? w.from_ns : _window_command_ns);
}

void run_outputs::flush_trace() const
{
    if (trace) {
        trace->flush();
        stop_if_unwritten();
    }
}

const char *run_outputs::unwritten() const
{
    // One static buffer, so each call overwrites the text that an earlier call returned.
    static char text[640];
    if (trace && trace->error() != 0)
        std::snprintf(text, sizeof text, "trace file %s: %s", trace->path().c_str(), std::strerror(trace->error()));
    else if (vcd && vcd->error() != 0)
        std::snprintf(text, sizeof text, "value change dump %s: %s", vcd->path().c_str(), std::strerror(vcd->error()));
    else
        return nullptr;
    return text;
}

void run_outputs::stop_unwritten() const
{
    _unwritten_named = true;  // the stop's own flush must not name it again
    _owner.fail("cannot write %s", unwritten());
}

void run_outputs::name_unwritten() const
{
    // After stop_unwritten or an earlier call, nothing is printed again.
    if (_unwritten_named)
        return;
    _unwritten_named = true;
    if (trace && trace->error() != 0)
        std::fprintf(stderr, "sim: cannot write trace file %s: %s\n", trace->path().c_str(),
                     std::strerror(trace->error()));
    if (vcd && vcd->error() != 0)
        std::fprintf(stderr, "sim: cannot write value change dump %s: %s\n", vcd->path().c_str(),
                     std::strerror(vcd->error()));
}

void run_outputs::flush() const
{
    // Nothing here checks for a lost write; name_unwritten can report one afterwards.
    if (trace)
        trace->flush();
    if (vcd) {
        if (!vcd->begun())
            begin_dump();
        vcd->flush();
    }
}

} // namespace sim
