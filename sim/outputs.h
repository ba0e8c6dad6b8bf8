// The run's optional outputs: the trace file and the value change dump,
// both limited to the window of the run they cover (EPDSIM_WINDOW).  They
// are made (or an earlier file emptied) only when the run begins, or at
// their first line: a command line the tool refuses leaves them as they
// were.
#pragma once

#include "clock.h"
#include "run_counts.h"
#include "run_stop.h"
#include "sim.h"
#include "wire.h"

#include <cstdint>
#include <memory>

namespace sim {

class trace_file;
class vcd_file;

class run_outputs {
public:
    // For the files `cfg` names; `owner` (whose run ends when a file cannot
    // be written), `clock` and `counts` outlive it.
    run_outputs(const run_stop &owner, const config &cfg, const virtual_clock &clock, run_counts &counts);
    // The run begins: makes the files, or empties earlier ones.
    void open();
    // Whether the run began, or wrote to a file of its own.
    bool opened() const;
    ~run_outputs();
    run_outputs(const run_outputs &) = delete;
    run_outputs &operator=(const run_outputs &) = delete;

    std::unique_ptr<trace_file> trace;  // null when tracing is off
    std::unique_ptr<vcd_file> vcd;      // null when no dump is written

    // Whether a trace line of kind `what` (a trace_event bit) is written now.
    bool traces(unsigned what) const { return trace && (_trace_events & what) != 0 && in_window(); }
    // Whether the present moment lies inside the configured window.
    bool in_window() const
    {
        const run_window &w = _window;
        return _clock.now >= w.from_ns && _clock.now <= w.to_ns && _counts.commands_done + 1 >= w.from_command &&
               _counts.commands_done < w.to_command;
    }
    // A flash command has completed (after its trace line): counts it.
    void command_done()
    {
        if (++_counts.commands_done + 1 == _window.from_command)
            _window_command_ns = _clock.now;
    }
    // A trace line at the current time; call only when traces() holds.
    void trace_line(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    // A wire of the value change dump takes `value`, within the window or not.
    void change(wire w, std::uint32_t value) const
    {
        if (vcd)
            dump_change(w, value);
    }
    // Writes out what is buffered (the dump's initial values too, once due).
    // A failure is only noted: this is the flush of a run that is ending.
    void flush() const;
    // Writes out the trace's buffer, and ends the run when it was lost.
    void flush_trace() const;
    // Ends the run ("sim: cannot write ...", status 3) when the trace or the
    // dump lost anything written so far.
    void stop_if_unwritten() const
    {
        if (unwritten() != nullptr) [[unlikely]]
            stop_unwritten();
    }
    // A line on standard error for each file that lost anything and was not
    // named yet, for a run that ends for another reason.
    void name_unwritten() const;

private:
    const run_stop &_owner;
    bool _begun = false;
    const unsigned _trace_events;  // the kinds of trace line written
    const run_window _window;
    const virtual_clock &_clock;
    run_counts &_counts;
    std::uint64_t _window_command_ns = 0;  // when the window's first command began
    mutable bool _unwritten_named = false;  // the line for a lost write is out

    // "trace file <path>" or "value change dump <path>" with the error, for
    // the first of the two that lost a write; null when neither did.
    const char *unwritten() const;
    [[noreturn, gnu::cold]] void stop_unwritten() const;
    void dump_change(wire w, std::uint32_t value) const;
    void begin_dump() const;
};

} // namespace sim
