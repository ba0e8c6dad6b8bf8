// EPDSIM_REPORT: the summary epdtool-sim writes at the end of a run, however
// the run ends.
#include "run_program.h"
#include "sim.h"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <string>

namespace {

// Values of one EPDSIM_REPORT file as parse reads them; ending keeps its JSON quotes, so a case
// expects "\"exit\"" with the quotes, and flash_commands keeps the object's exact text.
struct report {
    std::string ending;
    double bring_up = -1, work = -1, total = -1;
    long long bus_accesses = -1, erases = -1, page_programs = -1, status_polls = -1, i2c_steps = -1;
    std::string flash_commands;
};

// Takes the raw text after "name": on a line of its own, up to the next comma or line end, so it
// expects one key per line; a name that is not found gives an empty string.
std::string field(const std::string &json, const std::string &name)
{
    std::smatch m;
    if (!std::regex_search(json, m, std::regex("\n *\"" + name + "\": ([^,\n]*)")))
        return "";
    return m[1];
}

// Each number gets a leading "0" before conversion, so a missing field reads as 0 instead of
// throwing: "" becomes "0", and "15.000698" becomes "015.000698", still 15.000698.
report parse(const std::string &json)
{
    report r;
    r.ending = field(json, "ending");
    r.bring_up = std::stod("0" + field(json, "bring_up"));
    r.work = std::stod("0" + field(json, "work"));
    r.total = std::stod("0" + field(json, "total"));
    r.bus_accesses = std::stoll("0" + field(json, "bus_accesses"));
    r.erases = std::stoll("0" + field(json, "erases"));
    r.page_programs = std::stoll("0" + field(json, "page_programs"));
    r.status_polls = std::stoll("0" + field(json, "status_polls"));
    r.i2c_steps = std::stoll("0" + field(json, "i2c_steps"));
    std::smatch m;
    // Captures from the opening brace to the first closing brace, which fits the flat
    // opcode-to-count object; the comparison is then on exact text, key order and spacing
    // included.
    if (std::regex_search(json, m, std::regex("\"flash_commands\": (\\{[^}]*\\})")))
        r.flash_commands = m[1];
    return r;
}

// Each case runs epdtool-sim once in a fresh directory and checks the report it left against the
// table, including runs that fail, stop on a signal, lose power or abort.
TEST(run_report, sums_up_every_run_however_it_ends)
{
    // A negative status_polls means only that some polls happened. In the sector case, one erase
    // and 256 page programs are 257 busy operations; at three polls each that is 771, which the
    // object repeats as 771 read-status (0x05) and 257 write-enable (0x06) commands.
    const struct {
        const char *name;
        std::vector<std::string> args;  // "IN" and "FLASH" stand for the files of the run
        std::map<std::string, std::string> env;
        int status;
        const char *ending;
        bool brought_up;  // the self-test was reached: the rest is the mode's work
        long long erases, page_programs, status_polls, i2c_steps;
        const char *flash_commands;  // the exact object; nullptr: not checked
    } CASES[] = {
        {"power on", {"pwr", "on"}, {}, 0, "\"exit\"", true, 0, 0, 0, 3, "{}"},
        {"a sector written, three polls each", {"write", "0x10000", "256", "IN"}, {{"EPDSIM_BUSY", "flash=2"}}, 0,
         "\"exit\"", true, 1, 256, 3 * 257, 0,
         "{\"0x02\": 256, \"0x03\": 2, \"0x04\": 1, \"0x05\": 771, \"0x06\": 257, \"0x9f\": 1, \"0xab\": 1, "
         "\"0xd8\": 1}"},
        {"an error report", {"wipe_zel_sector"}, {{"EPDSIM_FAULTS", "flash-busy"}}, 1, "\"exit\"", true, 1, 0, -1, 0,
         nullptr},
        {"a stop", {"write", "0x10000", "256", "IN"}, {{"EPDSIM_FAULTS", "signal=INT@program:1"}}, 130, "\"exit\"",
         true, 1, 256, -1, 0, nullptr},
        {"a refusal of the model", {"read", "0", "16", "FLASH"}, {}, sim::VIOLATION_STATUS, "\"refused\"", true, 0, 0,
         0, 0, "{\"0x03\": 1, \"0x9f\": 1, \"0xab\": 1}"},
        {"a power loss", {"write", "0x10000", "256", "IN"}, {{"EPDSIM_FAULTS", "power-loss-program=3"}},
         sim::POWER_LOSS_STATUS, "\"power loss\"", true, 1, 3, -1, 0, nullptr},
        {"an abort", {"pwr", "on"}, {{"EPDSIM_FAULTS", "no-mem"}}, 128 + SIGABRT, "\"abort\"", false, 0, 0, 0, 0,
         "{}"},
        {"a bring-up that never ends", {"pwr", "on"}, {{"EPDSIM_FAULTS", "pll-stuck"}}, 1, "\"exit\"", false, 0, 0,
         0, 0, "{}"},
    };
    for (const auto &c : CASES) {
        // A fresh directory per case, so no report or flash image from an earlier case can be read
        // back.
        test_support::temp_dir dir;
        const std::string in = dir.file("in.bin"), flash = dir.file("flash.bin"), json = dir.file("run.json");
        test_support::run_options options;
        // Clears the variables that would change the model if they were inherited from the caller;
        // EPDSIM_FLASH and EPDSIM_REPORT are set per case just below.
        options.unset_env = {"EPDSIM_FLASH_SIZE", "EPDSIM_PRODUCT", "EPDSIM_FLASH_ID", "EPDSIM_FAULTS", "EPDSIM_BUSY",
                             "EPDSIM_TRACE", "EPDSIM_VCD", "EPDSIM_REALTIME", "EPDSIM_TRACE_EVENTS", "EPDSIM_WINDOW"};
        options.env = c.env;
        options.env["EPDSIM_FLASH"] = flash;
        options.env["EPDSIM_REPORT"] = json;
        options.cwd = dir.path();
        {
            // The input file holds 256 bytes, the length the write cases ask for.
            FILE *f = std::fopen(in.c_str(), "w");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(std::fwrite(std::string(256, 'x').data(), 1, 256, f), 256u);
            ASSERT_EQ(std::fclose(f), 0);
        }
        // "IN" and "FLASH" are swapped for this case's paths; other arguments pass unchanged.
        std::vector<std::string> args = c.args;
        for (std::string &a : args)
            a = a == "IN" ? in : a == "FLASH" ? flash : a;
        const test_support::run_result run = test_support::run(EPDTOOL_SIM_PATH, args, options);
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        const std::string text = test_support::read_file(json);
        const report r = parse(text);
        EXPECT_EQ(r.ending, c.ending) << c.name << ":\n" << text;
        // The bring-up (reset pulse, countdown, PLL steps) sleeps 15 s.
        EXPECT_EQ(r.bring_up >= 15.0, c.status != 128 + SIGABRT) << c.name << ":\n" << text;
        // There is work time exactly when the run got past bring-up, which the abort and the stuck
        // PLL cases never do.
        EXPECT_EQ(r.work > 0.0, c.brought_up) << c.name << ":\n" << text;
        // The report rounds each time to whole microseconds, so the parts and the total may
        // disagree by up to 1.5 µs (half a microsecond each), inside the 2 µs allowed.
        EXPECT_NEAR(r.bring_up + r.work, r.total, 2e-6) << c.name << ":\n" << text;
        // Only the abort case ends before any bus access.
        EXPECT_EQ(r.bus_accesses > 0, c.status != 128 + SIGABRT) << c.name << ":\n" << text;
        EXPECT_EQ(r.erases, c.erases) << c.name << ":\n" << text;
        EXPECT_EQ(r.page_programs, c.page_programs) << c.name << ":\n" << text;
        // Cases cut short by a fault give -1: their poll count depends on where the run ended, so
        // only a nonzero count is required.
        if (c.status_polls >= 0) {
            EXPECT_EQ(r.status_polls, c.status_polls) << c.name << ":\n" << text;
        } else {
            EXPECT_GT(r.status_polls, 0) << c.name << ":\n" << text;
        }
        EXPECT_EQ(r.i2c_steps, c.i2c_steps) << c.name << ":\n" << text;
        if (c.flash_commands != nullptr) {
            EXPECT_EQ(r.flash_commands, c.flash_commands) << c.name << ":\n" << text;
        }
    }
}

// The work of a run on device time: a sector erase and 256 page programs
// cost at least the part's erase and program times.
TEST(run_report, the_work_takes_the_parts_own_times)
{
    test_support::temp_dir dir;
    const std::string in = dir.file("in.bin"), json = dir.file("run.json");
    {
        FILE *f = std::fopen(in.c_str(), "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(std::string(16, 'x').data(), 1, 16, f), 16u);
        ASSERT_EQ(std::fclose(f), 0);
    }
    test_support::run_options options;
    options.unset_env = {"EPDSIM_FLASH_SIZE", "EPDSIM_FAULTS", "EPDSIM_BUSY", "EPDSIM_TRACE", "EPDSIM_VCD"};
    options.env = {{"EPDSIM_FLASH", ""}, {"EPDSIM_REPORT", json}};
    options.cwd = dir.path();
    const test_support::run_result run = test_support::run(EPDTOOL_SIM_PATH, {"write", "0x10000", "16", in}, options);
    ASSERT_EQ(run.status, 0) << run.err;
    const report r = parse(test_support::read_file(json));
    // Work is reported in seconds, so it is scaled to nanoseconds before it is compared with the
    // part's erase and program times.
    EXPECT_GE(r.work * 1e9, static_cast<double>(sim::SECTOR_ERASE_NS + 256 * sim::PAGE_PROGRAM_NS));
    // A poll costs about a hundred bus accesses and settles: the erase alone takes thousands.
    EXPECT_GT(r.status_polls, 1000);
}

// The bring-up ends at the host's last check of its bus (a scratch register
// read) before the work begins (its first SPI or I2C transfer), or where the
// work begins without one; a scratch read during the work moves nothing.
TEST(run_report, the_bring_up_ends_at_the_last_bus_check_before_the_work)
{
    // "checked" makes sim_probe read a scratch register before the flash command and again during
    // the work; "unchecked" makes no such read, so the end of the bring-up must fall inside the
    // command itself.
    const struct {
        const char *action;  // sim_probe's
        const char *mark;    // its line that brackets the end of the bring-up
    } CASES[] = {{"checked", "check"}, {"unchecked", "work"}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.action);
        test_support::temp_dir dir;
        const std::string json = dir.file("run.json");
        test_support::run_options options;
        options.unset_env = {"EPDSIM_FLASH_SIZE", "EPDSIM_PRODUCT", "EPDSIM_FLASH_ID", "EPDSIM_FAULTS", "EPDSIM_BUSY",
                             "EPDSIM_TRACE", "EPDSIM_VCD", "EPDSIM_REALTIME", "EPDSIM_TRACE_EVENTS", "EPDSIM_WINDOW"};
        options.env = {{"EPDSIM_FLASH", ""}, {"EPDSIM_REPORT", json}};
        options.cwd = dir.path();
        const test_support::run_result run = test_support::run(SIM_PROBE_PATH, {c.action}, options);
        ASSERT_EQ(run.status, 0) << run.err;
        // "<name> <ns before> <ns after>" for the check and for the work's first command.
        std::map<std::string, std::pair<unsigned long long, unsigned long long>> times;
        // Each timed line is "name before after"; %15s fits the 16-byte name buffer. The probe's
        // "fds 3 4" line also has three fields and lands under "fds", which no case looks up.
        for (const std::string &line : test_support::lines(run.out)) {
            char name[16];
            unsigned long long before = 0, after = 0;
            if (std::sscanf(line.c_str(), "%15s %llu %llu", name, &before, &after) == 3)
                times[name] = {before, after};
        }
        ASSERT_EQ(times.count(c.mark), 1u) << run.out;
        const report r = parse(test_support::read_file(json));
        // The report gives whole microseconds.
        const double end_us = std::round(r.bring_up * 1e6);
        // Both nanosecond bounds are cut to whole microseconds: a check from 15000698400 to
        // 15000699900 ns allows 15000698 to 15000699 µs.
        EXPECT_GE(end_us, static_cast<double>(times[c.mark].first / 1000)) << run.out;
        // If the later scratch reads in "checked" moved the end, bring_up would pass this bound
        // and work would shrink below the one second asserted next.
        EXPECT_LE(end_us, static_cast<double>(times[c.mark].second / 1000))
            << "the end of the bring-up moved past the " << c.mark << " (report: bring_up " << r.bring_up
            << " s, work " << r.work << " s)\n"
            << run.out;
        // The probe sleeps one second after the command, and all of it counts as work.
        EXPECT_GE(r.work, 1.0) << "the second of work after the first command";
    }
}

} // namespace
