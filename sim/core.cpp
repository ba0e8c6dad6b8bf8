/*
 * Builds the shared core from a configuration and gives it one way to stop: violation and
 * power_loss both call stop, which flushes standard output and the outputs, names any output left
 * unwritten, writes the report and ends the process with the status.
 */
#include "core.h"

#include <cstdarg>
#include <cstdio>

namespace sim {

const char *(*violation_site)() = nullptr;

// The bus is recorded only when both record and record_bus are set; the run is watched when it is
// recorded or has a trace or VCD path.
core::core(const config &c)
    : cfg(c), log{c.record, c.record && c.record_bus, {}}, outputs(*this, cfg, clock, counts),
      signals(*this, outputs, counts, cfg.fault.signals), report(cfg.report_path, clock, counts),
      watched(log.record || !cfg.trace_path.empty() || !cfg.vcd_path.empty())
{
}

void core::stop(int status, const char *line) const
{
    // stdio only: this may run during static initialisation, before the
    // iostreams exist.
    std::fflush(stdout);  // a failure here has nowhere left to be reported
    outputs.flush();
    outputs.name_unwritten();
    (void)report.write(status == POWER_LOSS_STATUS ? ending::POWER_LOSS : ending::REFUSED);
    end_process(status, line);
}

void core::violation(const char *format, ...) const
{
    char message[512];
    std::va_list args;
    va_start(args, format);
    // A message longer than the buffer is cut off by vsnprintf rather than overflowing it.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    time_text at(clock.now);
    const char *t = at.text;
    // Leading blanks of the time text are skipped so the time follows "at " directly.
    while (*t == ' ')
        ++t;
    const char *site = violation_site != nullptr ? violation_site() : nullptr;
    char line[768];
    if (site != nullptr)
        std::snprintf(line, sizeof line, "sim: %s, by %s (at %s s)\n", message, site, t);
    else
        std::snprintf(line, sizeof line, "sim: %s (at %s s)\n", message, t);
    stop(VIOLATION_STATUS, line);
}

void core::power_loss(const char *line) const
{
    stop(POWER_LOSS_STATUS, line);
}

} // namespace sim
