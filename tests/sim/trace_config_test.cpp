// EPDSIM_TRACE_EVENTS and EPDSIM_WINDOW as the model reads them.
#include "sim.h"
#include "trace_filter.h"

#include <cstdint>
#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t OPEN = UINT64_MAX;
constexpr std::uint64_t S = 1000000000;

struct events_case {
    const char *text;
    unsigned events;
};

TEST(trace_events, names_select_their_kinds_of_line)
{
    using namespace sim::trace_event;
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
void PrintTo(const run_window &w, std::ostream *os)
{
    *os << w.from_ns << " ns .. " << w.to_ns << " ns, command " << w.from_command << " .. " << w.to_command;
}
} // namespace sim

namespace {

TEST(window, bounds_in_time_and_in_flash_commands)
{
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

struct refusal {
    const char *name;
    const char *variable;
    const char *value;
    const char *pattern;
};

void PrintTo(const refusal &r, std::ostream *os)
{
    *os << r.name;
}

const refusal REFUSALS[] = {
    {"unknown_class", "EPDSIM_TRACE_EVENTS", "reg,disk",
     "EPDSIM_TRACE_EVENTS: unknown event class \"disk\" \\(known: reg, gpio, flash, status, i2c, sleep\\)"},
    {"class_in_capitals", "EPDSIM_TRACE_EVENTS", "FLASH", "unknown event class \"FLASH\""},
    {"time_backwards", "EPDSIM_WINDOW", "2s..1999ms", "EPDSIM_WINDOW=2s..1999ms: the window ends before it begins"},
    {"commands_backwards", "EPDSIM_WINDOW", "cmd:9..cmd:8", "the window ends before it begins"},
    {"no_dots", "EPDSIM_WINDOW", "1s", "EPDSIM_WINDOW=1s: \"1s\" is neither a time"},
    {"no_unit", "EPDSIM_WINDOW", "1.5..2s", "\"1.5\" is neither a time with its unit"},
    {"unknown_unit", "EPDSIM_WINDOW", "..3h", "\"3h\" is neither"},
    {"command_zero", "EPDSIM_WINDOW", "cmd:0..", "\"cmd:0\" is neither"},
    {"command_without_number", "EPDSIM_WINDOW", "..cmd:", "\"cmd:\" is neither"},
    {"command_in_hex", "EPDSIM_WINDOW", "cmd:0x10..", "\"cmd:0x10\" is neither"},
    {"below_a_nanosecond", "EPDSIM_WINDOW", "..1.0000000001s", "\"1.0000000001s\" is neither"},
    {"bare_point", "EPDSIM_WINDOW", "1.s..", "\"1.s\" is neither"},
    {"negative", "EPDSIM_WINDOW", "-1s..", "\"-1s\" is neither"},
    {"blank", "EPDSIM_WINDOW", " 1s..", "\" 1s\" is neither"},
    {"three_bounds", "EPDSIM_WINDOW", "1s..2s..3s", "\"2s..3s\" is neither"},
    {"too_late", "EPDSIM_WINDOW", "18446744073709551616ns..", "is neither"},
    {"too_late_in_seconds", "EPDSIM_WINDOW", "18446744074s..", "is neither"},
};

class window_refusal : public ::testing::TestWithParam<refusal> {};

TEST_P(window_refusal, is_one_line_and_the_configuration_status)
{
    const refusal &r = GetParam();
    EXPECT_EXIT(
        {
            setenv(r.variable, r.value, 1);
            sim::config_from_env();
        },
        ::testing::ExitedWithCode(sim::VIOLATION_STATUS), std::string("^sim: [^\n]*") + r.pattern + "[^\n]*\n$");
}

INSTANTIATE_TEST_SUITE_P(cases, window_refusal, ::testing::ValuesIn(REFUSALS),
                         [](const ::testing::TestParamInfo<refusal> &p) { return p.param.name; });

} // namespace
