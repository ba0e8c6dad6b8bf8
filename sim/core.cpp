#include "core.h"

#include "run_report.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace sim {
namespace {

// Whatever the tool printed so far must survive the stop, and so must the trace.
[[noreturn]] void stop(const core *c, int status, const char *line)
{
    // stdio only: this may run during static initialisation, before the
    // iostreams exist.
    std::fflush(stdout);  // a failure here has nowhere left to be reported
    if (c != nullptr) {
        c->outputs.flush();
        c->outputs.name_unwritten();
        (void)write_run_report(*c, status == POWER_LOSS_STATUS ? ending::POWER_LOSS : ending::REFUSED);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    _exit(status);
}

__attribute__((format(printf, 3, 0))) void format_into(char *buffer, std::size_t size, const char *format,
                                                        std::va_list args)
{
    std::vsnprintf(buffer, size, format, args);
}

// "sim: <message>" and the violation status; `args` is consumed.
[[noreturn]] __attribute__((format(printf, 2, 0))) void stop_plain(const core *c, const char *format,
                                                                    std::va_list args)
{
    char message[512];
    format_into(message, sizeof message, format, args);
    va_end(args);
    char line[640];
    std::snprintf(line, sizeof line, "sim: %s\n", message);
    stop(c, VIOLATION_STATUS, line);
}

} // namespace

const char *(*violation_site)() = nullptr;

time_text::time_text(std::uint64_t ns)
{
    std::snprintf(text, sizeof text, "%6" PRIu64 ".%06" PRIu64, ns / 1000000000u, ns / 1000u % 1000000u);
}

core::core(const config &c)
    : cfg(c), log{c.record, c.record && c.record_bus, {}}, outputs(*this, cfg, clock, counts),
      signals(*this, counts, cfg.fault.signals), watched(log.record || outputs.trace || outputs.vcd)
{
}

void core::violation(const char *format, ...) const
{
    char message[512];
    std::va_list args;
    va_start(args, format);
    format_into(message, sizeof message, format, args);
    va_end(args);
    time_text at(clock.now);
    const char *t = at.text;
    while (*t == ' ')
        ++t;
    const char *site = violation_site != nullptr ? violation_site() : nullptr;
    char line[768];
    if (site != nullptr)
        std::snprintf(line, sizeof line, "sim: %s, by %s (at %s s)\n", message, site, t);
    else
        std::snprintf(line, sizeof line, "sim: %s (at %s s)\n", message, t);
    stop(this, VIOLATION_STATUS, line);
}

void core::fail(const char *format, ...) const
{
    std::va_list args;
    va_start(args, format);
    stop_plain(this, format, args);
}

void core::power_loss(const char *line) const
{
    stop(this, POWER_LOSS_STATUS, line);
}

void config_error(const char *format, ...)
{
    std::va_list args;
    va_start(args, format);
    stop_plain(nullptr, format, args);
}

} // namespace sim
