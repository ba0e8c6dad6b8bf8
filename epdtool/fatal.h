// How epdtool stops: the error report for device and file failures, and the
// fatal check for conditions without which it cannot go on at all.
#pragma once

// argv[0], stored by main before anything else.
extern const char *program_name;

// Flush standard output, print "<program>: <message>" on standard error and
// end the process with status 1.  Messages begin "[<step>] !!! ERROR: ".
[[noreturn]] void error_report(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The same report without ending the process.
void error_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A place that checks a condition it cannot go on without.  The assertion
// report names it by source, line, function and expression; these texts are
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
