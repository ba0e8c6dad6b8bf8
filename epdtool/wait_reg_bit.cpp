/*
 * Polls a controller register until its masked bits reach the wanted state, using a poll_deadline
 * as the limit, and formats the report for a poll that ran out of time.
 */
#include <cstdarg>
#include <cstdio>

#include "epd_chip.h"
#include "fatal.h"
#include "poll_deadline.h"

bool wait_reg_bit(std::uint16_t reg, std::uint16_t mask, bool set, std::uint32_t limit_ms)
{
    // With set false, every masked bit must read 0; e.g. mask 0x0004 wants 0x0004 when set, else
    // 0.
    const std::uint16_t wanted = set ? mask : 0;
    poll_deadline deadline(limit_ms);
    while ((chip.rd_reg(reg) & mask) != wanted) {
        // The first expired() only starts the clock, so a failing poll reads the register at least
        // twice.
        if (deadline.expired())
            return false;
    }
    return true;
}

void timeout_report(const char *step, std::uint32_t limit_ms, const char *what_format, ...)
{
    // vsnprintf cuts a longer description to 159 characters.
    char what[160];
    va_list args;
    va_start(args, what_format);
    (void)std::vsnprintf(what, sizeof what, what_format, args);
    va_end(args);
    error_report("[%s] !!! ERROR: timed out after %u ms waiting for %s", step, static_cast<unsigned>(limit_ms), what);
}
