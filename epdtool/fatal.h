// How epdtool ends.  Every end of the process but the return from main goes
// through one of these:
//   error_report   a failure, reported on standard error; status 1
//   usage_report   a command line whose words are wrong; status 1
//   failure_exit   a failure already reported on standard output; status 1
//   stop_exit      a run stopped by a signal, after its report; 128 + signal
//   silent_exit    no standard descriptors to report on; status 1
//   fatal_check    a condition the tool cannot go on without: abort
#pragma once

// argv[0], stored by main before anything else.
extern const char *program_name;

// Flush standard output, print "<program>: <message>" on standard error and
// end the process with status 1.  Messages begin "[<step>] !!! ERROR: ".
[[noreturn]] void error_report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The same report without ending the process.
void error_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Print "Usage: <program>  <arguments>" on standard output and end the
// process with status 1.
[[noreturn]] void usage_report(const char *arguments);

// End the process with status 1 after a failure the tool has reported on
// standard output ("... This is NOT APPLICABLE ...", "... wiping ABORTED").
[[noreturn]] void failure_exit();

// End the process with status 128 + `signal`, once the stop is reported.
[[noreturn]] void stop_exit(int signal);

// End the process with status 1 without touching standard input, output or
// error: for when they cannot be opened, before anything else is.
[[noreturn]] void silent_exit();

// A place that checks a condition it cannot go on without.  The assertion
// report names it by source, line, function and expression; these texts
// belong to the tool's documented output, so each site spells them out once.
struct fatal_site {
    const char *source;
    unsigned line;
    const char *function;
    const char *expression;
};

// When `ok` is false: flush standard output, print the standard assertion
// report of `site` and abort.
void fatal_check(bool ok, const fatal_site &site);
