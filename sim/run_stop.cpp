#include "run_stop.h"

#include "sim.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace sim {
namespace {

// "sim: <message>\n" into `line`; `args` is consumed.
__attribute__((format(printf, 3, 0))) void plain_line(char *line, std::size_t size, const char *format,
                                                       std::va_list args)
{
    char message[512];
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::snprintf(line, size, "sim: %s\n", message);
}

} // namespace

void run_stop::fail(const char *format, ...) const
{
    char line[640];
    std::va_list args;
    va_start(args, format);
    plain_line(line, sizeof line, format, args);
    stop(VIOLATION_STATUS, line);
    std::abort();  // not reached: a virtual call is not known not to return
}

void config_error(const char *format, ...)
{
    char line[640];
    std::va_list args;
    va_start(args, format);
    plain_line(line, sizeof line, format, args);
    end_process(VIOLATION_STATUS, line);
}

void end_process(int status, const char *line)
{
    // stdio only: this may run during static initialisation, before the
    // iostreams exist.
    std::fflush(stdout);  // a failure here has nowhere left to be reported
    std::fputs(line, stderr);
    std::fflush(stderr);
    _exit(status);
}

time_text::time_text(std::uint64_t ns)
{
    std::snprintf(text, sizeof text, "%6" PRIu64 ".%06" PRIu64, ns / 1000000000u, ns / 1000u % 1000000u);
}

} // namespace sim
