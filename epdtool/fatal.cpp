/*
 * Carries out the tool's ways of ending. Every report first flushes standard output, so earlier
 * progress lines come before the message on standard error. Every exit except silent_exit and
 * fatal_check goes through std::exit, which flushes and closes the streams. silent_exit uses _Exit
 * and touches no stream, and fatal_check prints an assertion-style line and aborts.
 */
#include "fatal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

const char *program_name = "epdtool";

namespace {

__attribute__((format(printf, 1, 0))) void print_report(const char *format, va_list args)
{
    // Flushing standard output first keeps the earlier progress lines ahead of the report.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", program_name);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

// The one exit of the process: the streams are flushed and closed on the way.
[[noreturn]] void end_process(int status)
{
    std::exit(status);
}

} // namespace

void error_message(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    print_report(format, args);
    va_end(args);
}

void error_report(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    print_report(format, args);
    va_end(args);
    end_process(1);
}

void usage_report(const char *arguments)
{
    std::printf("Usage: %s  %s\n", program_name, arguments);
    end_process(1);
}

void failure_exit()
{
    end_process(1);
}

void stop_exit(int signal)
{
    // The status is 128 plus the signal number: signal 2 ends with 130.
    end_process(128 + signal);
}

void silent_exit()
{
    std::_Exit(1);
}

void fatal_check(bool ok, const fatal_site &site)
{
    if (ok)
        return;
    std::fflush(stdout);
    // The line names the program by program_invocation_short_name rather than program_name and
    // follows the C library's assertion format.
    std::fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name, site.source,
                 site.line, site.function, site.expression);
    std::abort();
}
