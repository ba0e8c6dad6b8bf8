// Stopping a run only where the flash is whole.
//
// The signals that end a process and can be caught (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT) do nothing but record themselves.  The work asks at its safe
// points (between sleeps, between the bytes of a read, between sectors)
// whether one came, and a stretch that must not be cut (a sector from its
// erase until it is programmed again) is held: a signal caught inside it
// takes effect when the stretch is released.  SIGPIPE is ignored, so an
// output that nobody reads any more never stops flash work.
//
// A stop undoes what the work in progress has open on the bus, prints one
// error report and ends the process with status 128 + the signal number.
// Signals caught after the first change nothing.
//
// The only state kept here for the whole process is what the handler
// reaches (the signal caught) and the one work a stop must end.
#pragma once

#include <csignal>

// Installs the handlers; call once, before the controller is touched.
void stop_install();

namespace stop_detail {
extern volatile std::sig_atomic_t caught;
}

// The first signal caught, or 0.  One memory load: cheap enough per byte.
inline int stop_signal()
{
    return stop_detail::caught;
}

// The work in progress that a stop must end: the flash work, the only work
// of a run that leaves something open on the bus or half changed.  One at a
// time; registered with stop_set_work while it is open.
class stoppable_work {
public:
    // Holds a stretch that must not be cut (a sector from its erase until it
    // is programmed again); release runs a stop caught meanwhile.
    void hold() { ++_held; }
    void release();
    bool held() const { return _held > 0; }

    // What a stop does before its report: closes what the work has open on
    // the bus.
    virtual void undo() = 0;
    // Prints the report of how far the work got, given the signal's name
    // ("SIGINT"), with error_message; false when the work has changed
    // nothing yet, which the stop then reports itself.
    virtual bool report_stop(const char *signal_name) const = 0;

protected:
    stoppable_work() = default;
    ~stoppable_work() = default;
    stoppable_work(const stoppable_work &) = delete;
    stoppable_work &operator=(const stoppable_work &) = delete;

private:
    int _held = 0;
};

// The work a stop ends from now on; null: nothing open, nothing changed.
void stop_set_work(stoppable_work *work);
stoppable_work *stop_work();

// Ends the run here if a signal was caught and the work is not held.
void stop_point();

// Sleeps whole seconds; a caught signal ends the run at once.
void stop_sleep(unsigned seconds);
