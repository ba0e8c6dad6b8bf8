#include "fatal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

const char *program_name = "epdtool";

namespace {

void print_report(const char *format, va_list args)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", program_name);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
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
    std::exit(1);
}

void fatal_check(bool ok, const fatal_site &site)
{
    if (ok)
        return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name, site.source,
                 site.line, site.function, site.expression);
    std::abort();
}
