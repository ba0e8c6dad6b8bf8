// EPDSIM_TRACE_EVENTS and EPDSIM_WINDOW as the model reads them.
#include "sim.h"
#include "trace_filter.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

// Marks an unbounded upper end in the expected windows; the last case shows that
// 18446744073709551615ns reads the same as an open bound.
constexpr std::uint64_t OPEN = UINT64_MAX;
// Nanoseconds in a second.
constexpr std::uint64_t S = 1000000000;

struct events_case {
    const char *text;
    unsigned events;
};

TEST(trace_events, names_select_their_kinds_of_line)
{
    using namespace sim::trace_event;
    // Names combine by OR; empty items and a trailing comma are skipped, a repeated name counts
    // once, and both an empty text and all six names give ALL.
    const events_case CASES[] = {
        {"reg", REG},
        {"gpio", GPIO},
        {"flash", FLASH},
        {"status", STATUS},
        {"i2c", I2C},
        {"sleep", SLEEP},
        {"flash,status", FLASH | STATUS},
        {"sleep,reg,gpio,", SLEEP | REG | GPIO},
        {"i2c,,i2c", I2C},
        {"", ALL},
        {"reg,gpio,flash,status,i2c,sleep", ALL},
    };
    for (const events_case &c : CASES)
        EXPECT_EQ(sim::parse_trace_events(c.text), c.events) << '"' << c.text << '"';
}

struct window_case {
    const char *text;
    sim::run_window window;
};

} // namespace

namespace sim {
// Lets gtest show a failing run_window by its bounds; it sits in namespace sim so that
// argument-dependent lookup finds it.
void PrintTo(const run_window &w, std::ostream *os)
{
    *os << w.from_ns << " ns .. " << w.to_ns << " ns, command " << w.from_command << " .. " << w.to_command;
}
} // namespace sim

namespace {

TEST(window, bounds_in_time_and_in_flash_commands)
{
    // Times take ns, us, ms or s, with up to nine decimals and leading zeros, as "0.25ms" giving
    // 250000 ns; cmd:N bounds the flash commands, counted from 1, and either side may mix time and
    // command, as "15s..cmd:40" does.
    const window_case CASES[] = {
        {"", {0, OPEN, 1, OPEN}},
        {"..", {0, OPEN, 1, OPEN}},
        {"1.5s..2s", {1500000000, 2 * S, 1, OPEN}},
        {"15.000698s..", {15000698000, OPEN, 1, OPEN}},
        {"..200ms", {0, 200000000, 1, OPEN}},
        {"10us..10.5us", {10000, 10500, 1, OPEN}},
        {"500ns..0.000001s", {500, 1000, 1, OPEN}},
        {"1.123456789s..1.123456789s", {1123456789, 1123456789, 1, OPEN}},
        {"0.25ms..007s", {250000, 7 * S, 1, OPEN}},
        {"cmd:100..cmd:200", {0, OPEN, 100, 200}},
        {"cmd:7..", {0, OPEN, 7, OPEN}},
        {"..cmd:1", {0, OPEN, 1, 1}},
        {"cmd:3..cmd:3", {0, OPEN, 3, 3}},
        {"15s..cmd:40", {15 * S, OPEN, 1, 40}},
        {"cmd:2..16s", {0, 16 * S, 2, OPEN}},
        {"18446744073709551615ns..", {OPEN, OPEN, 1, OPEN}},
    };
    for (const window_case &c : CASES)
        EXPECT_EQ(sim::parse_window(c.text), c.window) << '"' << c.text << '"';
}

} // namespace
