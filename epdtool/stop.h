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
// A stop undoes what the flash layer has open on the bus, prints one error
// report and ends the process with status 128 + the signal number.  Signals
// caught after the first change nothing.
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

// Ends the run here if a signal was caught and nothing is held.
void stop_point();

// Holds a stretch that must not be cut; release runs a held stop.
void stop_hold();
void stop_release();

// Sleeps whole seconds; a caught signal ends the run at once.
void stop_sleep(unsigned seconds);

// What a stop does before its report: the bus clean-up of whatever the flash
// layer has open (null: nothing open).
void stop_set_undo(void (*undo)());

// The report of the work in progress, given the signal's name ("SIGINT");
// it prints the message with error_message.  Null: the report of a run that
// has changed nothing.
void stop_set_report(void (*report)(const char *signal_name));
