// Time limits for the busy polls, the poll of a register bit, and the report
// of a poll that ran out of time.  None of the limits is in the controller's
// protocol; they only keep a dead part from hanging the tool.  Each limit
// leaves a wide margin over what a working part needs.
#pragma once

#include <cstdint>

#include "platform.h"

constexpr std::uint32_t PLL_LOCK_LIMIT_MS = 5000;      // a PLL locks in well under 10 ms
constexpr std::uint32_t SPI_TRANSFER_LIMIT_MS = 1000;  // one SPI byte: microseconds
constexpr std::uint32_t I2C_STEP_LIMIT_MS = 1000;      // one I2C byte: ~100 us at 100 kHz
constexpr std::uint32_t FLASH_READY_LIMIT_MS = 20000;  // sector erase: up to ~3 s on slow parts

// Starts the clock on the first call of expired(), so a poll that succeeds
// at once never reads the clock.
class poll_deadline {
public:
    explicit poll_deadline(std::uint32_t limit_ms) : _limit_ms(limit_ms) {}

    bool expired()
    {
        std::uint64_t now = platform::clock_ms();
        if (!_started) {
            _started = true;
            _start_ms = now;
            return false;
        }
        return now - _start_ms > _limit_ms;
    }

    std::uint32_t limit_ms() const { return _limit_ms; }

private:
    std::uint32_t _limit_ms;
    bool _started = false;
    std::uint64_t _start_ms = 0;
};

// Reads controller register `reg` until the bits of `mask` are all set
// (`set`) or all clear.  False once `limit_ms` has passed without it.
[[nodiscard]] bool wait_reg_bit(std::uint16_t reg, std::uint16_t mask, bool set, std::uint32_t limit_ms);

// Reports "[step] !!! ERROR: timed out after <limit_ms> ms waiting for
// <what>" and ends the tool; `what` says what was waited for, and where.
[[noreturn]] void timeout_report(const char *step, std::uint32_t limit_ms, const char *what_format, ...)
    __attribute__((format(printf, 3, 4)));
