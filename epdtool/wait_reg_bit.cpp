#include "epd_chip.h"
#include "fatal.h"
#include "poll_deadline.h"

int wait_reg_bit(std::uint16_t reg, unsigned bit, int value, const char *step, const char *what,
                 std::uint32_t limit_ms)
{
    const int wanted = value & 1;
    poll_deadline deadline(limit_ms);
    while (((chip.rd_reg(reg) >> bit) & 1) != wanted) {
        if (deadline.expired())
            error_report("[%s] !!! ERROR: timed out after %u ms waiting for %s", step,
                         static_cast<unsigned>(deadline.limit_ms()), what);
    }
    return wanted;
}
