// EPDSIM_* variables.
#include "sim.h"

#include "cleared_environment.h"
#include "fault_table.h"
#include "run_program.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

// The variables each test starts without, cleared by the fixture; a variable not listed here keeps
// whatever value the shell running the suite gave it.
const char *const VARIABLES[] = {"EPDSIM_FLASH",    "EPDSIM_FLASH_SIZE", "EPDSIM_PRODUCT", "EPDSIM_FAULTS",
                                 "EPDSIM_BUSY",     "EPDSIM_TRACE",      "EPDSIM_VCD",     "EPDSIM_REALTIME",
                                 "EPDSIM_FLASH_ID", "EPDSIM_FLASH_PART", "EPDSIM_REPORT"};

class sim_config : public ::testing::Test {
private:
    // Constructed before and destroyed after each test body, so every sim_config test starts with
    // these variables unset and the shell's values return once it ends.
    cleared_environment _environment{VARIABLES};
};

TEST_F(sim_config, defaults_without_variables)
{
    // With all listed variables unset, config_from_env must give the built-in values; the busy
    // counts are compared with a default-constructed config instead of fixed numbers.
    sim::config cfg = sim::config_from_env();
    sim::config plain;
    EXPECT_EQ(cfg.flash_path, "epdsim-flash.bin");
    // 1u << 20 is 1 MiB.
    EXPECT_EQ(cfg.flash_size, 1u << 20);
    EXPECT_EQ(cfg.product, 0x4D);
    EXPECT_EQ(cfg.hrdy_delay, plain.hrdy_delay);
    EXPECT_EQ(cfg.flash_busy, plain.flash_busy);
    EXPECT_FALSE(cfg.fault.no_mem || cfg.fault.pll_stuck || cfg.realtime || cfg.record);
    EXPECT_TRUE(cfg.trace_path.empty() && cfg.vcd_path.empty());
}

TEST_F(sim_config, every_variable_is_read)
{
    // No image can exist under a directory that does not exist, so the size below is not checked
    // against an image file.
    setenv("EPDSIM_FLASH", "/nonexistent-dir/img.bin", 1);
    // Read in C notation: 0x200000 is 2 MiB, checked below as 2u << 20.
    setenv("EPDSIM_FLASH_SIZE", "0x200000", 1);
    // Decimal 71 is 0x47, checked below.
    setenv("EPDSIM_PRODUCT", "71", 1);
    // Every fault without a value, as the fault table names it, and values
    // for those that take one.
    std::string faults;
    // Built from the table, so a fault added to it is covered here without editing the test; each
    // name is followed by a comma before the faults that take values.
    for (const sim::fault_row &row : sim::fault_table()) {
        if (row.argument == nullptr)
            faults.append(row.name).append(",");
    }
    // flash-stuck given twice collects both addresses in order (0x10 and decimal 32), 0x100 reads
    // as 256, and the three signals keep the order they are written in.
    faults += "flash-stuck=0x10,flash-stuck=32,power-loss-erase=3,power-loss-program=0x100,signal=TERM@program:300,"
              "signal=KILL@read:2,signal=SIGINT@sleep:1";
    setenv("EPDSIM_FAULTS", faults.c_str(), 1);
    // pll=0 shows that zero is accepted as a count, and flash=010 is read as octal 8.
    setenv("EPDSIM_BUSY", "hrdy=4,pll=0,spi=2,flash=010,i2c=5", 1);
    setenv("EPDSIM_TRACE", "t.txt", 1);
    setenv("EPDSIM_VCD", "v.vcd", 1);
    setenv("EPDSIM_REALTIME", "1", 1);
    sim::config cfg = sim::config_from_env();
    EXPECT_EQ(cfg.flash_path, "/nonexistent-dir/img.bin");
    EXPECT_EQ(cfg.flash_size, 2u << 20);
    EXPECT_EQ(cfg.product, 0x47);
    const sim::faults &f = cfg.fault;
    for (const sim::fault_row &row : sim::fault_table()) {
        if (row.argument == nullptr) {
            // row.flag is a pointer to a bool member of sim::faults, so each row names the flag it
            // sets; streaming row.name labels a failing row.
            EXPECT_TRUE(f.*row.flag) << row.name;
        }
    }
    EXPECT_EQ(f.flash_stuck, (std::vector<std::uint32_t>{0x10, 32}));
    EXPECT_EQ(f.power_loss_erase, 3u);
    EXPECT_EQ(f.power_loss_program, 256u);
    ASSERT_EQ(f.signals.size(), 3u);
    EXPECT_TRUE(f.signals[0].signal == SIGTERM && f.signals[0].at == sim::moment::program && f.signals[0].count == 300);
    EXPECT_TRUE(f.signals[1].signal == SIGKILL && f.signals[1].at == sim::moment::read && f.signals[1].count == 2);
    // A signal's name is taken with its SIG prefix too.
    EXPECT_TRUE(f.signals[2].signal == SIGINT && f.signals[2].at == sim::moment::sleep && f.signals[2].count == 1);
    EXPECT_EQ(cfg.hrdy_delay, 4u);
    EXPECT_EQ(cfg.pll_reads, 0u);
    EXPECT_EQ(cfg.spi_busy, 2u);
    EXPECT_EQ(cfg.flash_busy, 8u);  // C notation: leading 0 is octal
    EXPECT_EQ(cfg.i2c_busy, 5u);
    EXPECT_EQ(cfg.trace_path, "t.txt");
    EXPECT_EQ(cfg.vcd_path, "v.vcd");
    EXPECT_TRUE(cfg.realtime);
}

// One refused setting: the case's test name, the variable to set, its value, and the regular
// expression the refusal on standard error must match.
struct bad_case {
    const char *name;
    const char *variable;
    const char *value;
    const char *pattern;
};

// Parameters show by name in test output.
void PrintTo(const bad_case &c, std::ostream *os)
{
    *os << c.name;
}

// Each row is set only inside its own death-test child, so variables outside VARIABLES, such as
// EPDSIM_TRACE_EVENTS and EPDSIM_WINDOW, are not changed in the test process itself. Patterns are
// regular expressions, so literal parentheses are escaped. Sizes go below and above the range:
// 32768 is 32 KiB and 0x2000000 is 32 MiB. 18446744073709551616 is 2^64 nanoseconds, and
// 18446744074 seconds is also more nanoseconds than 64 bits hold.
const bad_case BAD_CASES[] = {
    {"unknown_fault", "EPDSIM_FAULTS", "no-mem,flash-slow", "EPDSIM_FAULTS: unknown fault \"flash-slow\""},
    {"flag_with_value", "EPDSIM_FAULTS", "selftest=1", "unknown fault \"selftest=1\""},
    {"stuck_without_number", "EPDSIM_FAULTS", "flash-stuck=abc", "\"flash-stuck=abc\" needs a number"},
    // 0x1000000 would wrap to byte 0 on the wire's 24 address bits.
    {"stuck_past_the_24_bit_space", "EPDSIM_FAULTS", "flash-stuck=0x1000000",
     "\"flash-stuck=0x1000000\" needs a number in C notation up to 16777215\n$"},
    {"power_loss_zero", "EPDSIM_FAULTS", "power-loss-erase=0", "counts from 1"},
    {"signal_unknown", "EPDSIM_FAULTS", "signal=USR1@erase:1", "\"signal=USR1@erase:1\" is not signal=SIG@MOMENT:N"},
    {"signal_unknown_moment", "EPDSIM_FAULTS", "signal=INT@poll:1", "is not signal=SIG@MOMENT:N"},
    {"signal_without_count", "EPDSIM_FAULTS", "signal=INT@erase", "is not signal=SIG@MOMENT:N"},
    {"signal_names_every_signal_and_moment", "EPDSIM_FAULTS", "signal=USR1@erase:1",
     "is not signal=SIG@MOMENT:N with SIG one of INT, TERM, HUP, QUIT, KILL and MOMENT one of sleep, pll, erase, "
     "program, read\n$"},
    {"signal_count_zero", "EPDSIM_FAULTS", "signal=INT@erase:0", "\"signal=INT@erase:0\" counts from 1"},
    {"size_not_power_of_two", "EPDSIM_FLASH_SIZE", "0x30000", "EPDSIM_FLASH_SIZE=0x30000 is not a power of two"},
    {"size_too_small", "EPDSIM_FLASH_SIZE", "32768", "EPDSIM_FLASH_SIZE=32768 is not a power of two"},
    {"size_too_large", "EPDSIM_FLASH_SIZE", "0x2000000", "is not a power of two from 64 KiB to 16 MiB"},
    {"size_garbage", "EPDSIM_FLASH_SIZE", "1M", "EPDSIM_FLASH_SIZE=1M"},
    {"product_too_wide", "EPDSIM_PRODUCT", "0x10000", "EPDSIM_PRODUCT=0x10000 is not a 16-bit number"},
    {"product_negative", "EPDSIM_PRODUCT", "-1", "EPDSIM_PRODUCT=-1"},
    {"busy_unknown_name", "EPDSIM_BUSY", "dram=3", "EPDSIM_BUSY: \"dram=3\" is not one of"},
    {"busy_names_every_count", "EPDSIM_BUSY", "dram=3",
     "EPDSIM_BUSY: \"dram=3\" is not one of hrdy=N, pll=N, spi=N, flash=N, i2c=N\n$"},
    {"busy_without_count", "EPDSIM_BUSY", "spi", "\"spi\" is not one of"},
    {"busy_bad_count", "EPDSIM_BUSY", "spi=x", "\"spi=x\" needs a number"},
    // A working controller holds HRDY low for at most 10 ms: 10000 samples.
    {"busy_hrdy_longer_than_a_controller_holds_it", "EPDSIM_BUSY", "hrdy=10001",
     "EPDSIM_BUSY: \"hrdy=10001\": a working controller holds HRDY low for at most 10000 samples \\(10 ms\\); a "
     "controller that never gets ready is the hrdy-stuck fault\n$"},
    {"flash_id_too_wide", "EPDSIM_FLASH_ID", "0x1000000", "EPDSIM_FLASH_ID=0x1000000 is not a 24-bit number"},
    {"flash_id_garbage", "EPDSIM_FLASH_ID", "M25P80", "EPDSIM_FLASH_ID=M25P80 is not a 24-bit number"},
    {"unknown_part_names_every_part", "EPDSIM_FLASH_PART", "m25p16",
     "EPDSIM_FLASH_PART: unknown part \"m25p16\" \\(known: m25p, m25p80, m25p128, s25fl004a, s25fl016a, w25q16jv, "
     "at45db161d\\)\n$"},
    {"part_in_capitals", "EPDSIM_FLASH_PART", "M25P80", "unknown part \"M25P80\""},
    // The default image is epdsim-flash.bin in the working directory.
    {"trace_is_the_image", "EPDSIM_TRACE", "epdsim-flash.bin", "EPDSIM_TRACE=epdsim-flash.bin is the flash image\n$"},
    {"dump_is_the_image", "EPDSIM_VCD", "./epdsim-flash.bin", "EPDSIM_VCD=./epdsim-flash.bin is the flash image\n$"},
    {"realtime_word", "EPDSIM_REALTIME", "yes", "EPDSIM_REALTIME=yes"},
    {"unknown_class", "EPDSIM_TRACE_EVENTS", "reg,disk",
     "EPDSIM_TRACE_EVENTS: unknown event class \"disk\" \\(known: reg, gpio, flash, status, i2c, sleep\\)"},
    {"class_in_capitals", "EPDSIM_TRACE_EVENTS", "FLASH", "unknown event class \"FLASH\""},
    {"commas_alone", "EPDSIM_TRACE_EVENTS", ",",
     "EPDSIM_TRACE_EVENTS=, names no event class \\(known: reg, gpio, flash, status, i2c, sleep\\); leave it empty "
     "for every kind\n$"},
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
    {"no_whole_part", "EPDSIM_WINDOW", ".5s..", "\".5s\" is neither"},
    {"negative", "EPDSIM_WINDOW", "-1s..", "\"-1s\" is neither"},
    {"blank", "EPDSIM_WINDOW", " 1s..", "\" 1s\" is neither"},
    {"three_bounds", "EPDSIM_WINDOW", "1s..2s..3s", "\"2s..3s\" is neither"},
    {"too_late", "EPDSIM_WINDOW", "18446744073709551616ns..", "is neither"},
    {"too_late_in_seconds", "EPDSIM_WINDOW", "18446744074s..", "is neither"},
};

// The refusal is one line on standard error; a pattern that ends in "\n$"
// pins the end of that line itself.
std::string one_line(const std::string &pattern)
{
    // Example: "counts from 1" becomes "^sim: [^\n]*counts from 1[^\n]*\n$", which allows text on
    // either side within the line; a pinned pattern already ends the line, so nothing more is
    // added.
    const bool pinned = pattern.ends_with("\n$");
    return "^sim: [^\n]*" + pattern + (pinned ? "" : "[^\n]*\n$");
}

// Deriving from sim_config gives each parameterised case the same cleared environment.
class sim_config_error : public sim_config, public ::testing::WithParamInterface<bad_case> {};

TEST_P(sim_config_error, is_reported_and_stops)
{
    const bad_case &c = GetParam();
    // setenv runs inside the death-test statement, so only the child sees the bad value;
    // config_from_env must exit with VIOLATION_STATUS instead of returning.
    EXPECT_EXIT(
        {
            setenv(c.variable, c.value, 1);
            sim::config_from_env();
        },
        ::testing::ExitedWithCode(sim::VIOLATION_STATUS), one_line(c.pattern));
}

// The name generator makes each case appear under its name field, so every name must be unique and
// usable as a test name.
INSTANTIATE_TEST_SUITE_P(cases, sim_config_error, ::testing::ValuesIn(BAD_CASES),
                         [](const ::testing::TestParamInfo<bad_case> &p) { return p.param.name; });

// Each fault without a value sets its own flag and no other.
TEST_F(sim_config, each_fault_sets_its_own_flag)
{
    for (const sim::fault_row &row : sim::fault_table()) {
        if (row.argument == nullptr) {
            // Overwritten on each pass, so faults from earlier rows do not accumulate.
            setenv("EPDSIM_FAULTS", row.name, 1);
            const sim::faults f = sim::config_from_env().fault;
            for (const sim::fault_row &other : sim::fault_table()) {
                if (other.argument == nullptr) {
                    // The flag is expected to be true only for the row under test and false for
                    // every other flag-only row.
                    EXPECT_EQ(f.*other.flag, &other == &row) << row.name << " and " << other.name;
                }
            }
        }
    }
}

// Characters that a death test's pattern would read as more than themselves.
std::string regex_escaped(const std::string &text)
{
    // Example: "a.b(x)" becomes "a\.b\(x\)", so the list is matched literally.
    std::string escaped;
    for (char c : text) {
        // The backslash is in the set, so a backslash in the text is escaped too.
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr)
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// An unknown fault is refused with the list of the fault table, in its order,
// each fault as it is written.
TEST_F(sim_config, unknown_fault_names_every_fault)
{
    std::string known;
    // Table order with ", " between entries; fault_text writes each fault as it is written, with
    // its argument form for faults that take a value.
    for (const sim::fault_row &row : sim::fault_table())
        known += (known.empty() ? "" : ", ") + sim::fault_text(row);
    // The expected list is escaped because fault_text can produce characters that a regular
    // expression treats as special.
    EXPECT_EXIT(
        {
            setenv("EPDSIM_FAULTS", "nope", 1);
            sim::config_from_env();
        },
        ::testing::ExitedWithCode(sim::VIOLATION_STATUS),
        one_line("EPDSIM_FAULTS: unknown fault \"nope\" \\(known: " + regex_escaped(known) + "\\)\n$"));
}

TEST_F(sim_config, size_must_match_an_existing_image)
{
    test_support::temp_dir dir;
    std::string path = dir.file("img.bin");
    // An erased image of 128 KiB, which is 131072 bytes.
    test_support::write_file(path, std::string(128u << 10, '\xff'));
    setenv("EPDSIM_FLASH", path.c_str(), 1);
    setenv("EPDSIM_FLASH_SIZE", "0x20000", 1);
    // 0x20000 equals the image's 131072 bytes, so the size is accepted.
    EXPECT_EQ(sim::config_from_env().flash_size, 128u << 10);
    // 0x10000 is a valid power of two but differs from the existing image, so it is refused.
    setenv("EPDSIM_FLASH_SIZE", "0x10000", 1);
    EXPECT_EXIT(sim::config_from_env(), ::testing::ExitedWithCode(sim::VIOLATION_STATUS),
                "^sim: EPDSIM_FLASH_SIZE=0x10000 but the flash image .*img.bin holds 131072 bytes");
}

} // namespace
