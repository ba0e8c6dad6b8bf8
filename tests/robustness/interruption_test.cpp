// Runs stopped by a signal, by a reader that goes away or by a kill, and runs
// that meet a second run: every sector stays wholly old or wholly new, the
// run says what it did, and nothing is lost that the run had not started.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bounded_run.h"
#include "byte_diff.h"
#include "table_modes.h"

namespace {

using image = std::vector<std::uint8_t>;
using e2e::sim_device;

constexpr std::size_t SECTOR = 0x10000;

// The write that most cases interrupt: half-way into sector 1 to half-way
// into sector 3, so its first and last sectors keep bytes outside the range.
const std::vector<std::string> WRITE = {"write", "0x18000", "0x20000", "in.bin"};
constexpr std::size_t WRITE_FIRST_SECTOR = 1;
constexpr std::size_t WRITE_SECTORS = 3;
constexpr std::size_t MAKER_SECTOR = 7;  // 0x70000 on the default product

struct mode_case {
    const char *name;
    std::vector<std::string> args;
    std::size_t first_sector;  // the sectors the mode rewrites
    std::size_t sectors;
};
const mode_case WRITE_MODE{"write", WRITE, WRITE_FIRST_SECTOR, WRITE_SECTORS};
const mode_case WIPE_MODE{"wipe_zel_data", {"wipe_zel_data"}, MAKER_SECTOR, 1};
const mode_case ERASE_MODE{"wipe_zel_sector", {"wipe_zel_sector"}, MAKER_SECTOR, 1};
// Modes that rewrite no sector: the flash must stay exactly as it was.
const mode_case READ_MODE{"read", {"read", "0x18000", "0x20000", "out.bin"}, WRITE_FIRST_SECTOR, WRITE_SECTORS};
const mode_case PWR_MODE{"pwr", {"pwr", "on"}, 0, 0};
const mode_case *const MODE_CASES[] = {&READ_MODE, &WRITE_MODE, &WIPE_MODE, &ERASE_MODE, &PWR_MODE};

// A device with recognisable contents, the write's input file, and the image
// a run of `mode` without interruption leaves.
struct prepared {
    sim_device device;
    image before;
    image after;

    explicit prepared(const mode_case &mode)
    {
        before = sim_device::pattern();
        // Two maker records for the wipe to clean.
        for (std::size_t block : {0, 3})
            std::fill_n(before.begin() + MAKER_SECTOR * SECTOR + block * 8192, 2, 0x42);
        const image data = sim_device::pattern(0x20000, 7);
        test_support::write_file(device.file("in.bin"), std::string(data.begin(), data.end()));
        device.write_image(before);
        after = finished_image(mode);
    }

    // What a run of `mode` without interruption leaves, found once per mode.
    image finished_image(const mode_case &mode) const
    {
        static std::map<std::string, image> found;
        if (auto known = found.find(mode.name); known != found.end())
            return known->second;
        const auto clean = robustness::bounded_run(device, mode.args);
        EXPECT_EQ(clean.status, 0) << clean.err;
        image result = device.read_image();
        device.write_image(before);
        // Its dump goes: every stopped read then writes to a new path.
        if (mode.args[0] == "read") {
            EXPECT_EQ(std::remove(device.file("out.bin").c_str()), 0);
        }
        return found[mode.name] = result;
    }

    // For each sector the mode rewrites: 'o' old contents (also where the
    // mode changes nothing), 'n' new, 'x' neither; "?" when anything outside
    // those sectors changed.
    std::string sector_states(const mode_case &mode) const
    {
        const image now = device.read_image();
        const std::size_t begin = mode.first_sector * SECTOR;
        const std::size_t end = begin + mode.sectors * SECTOR;
        if (!std::equal(now.begin(), now.begin() + begin, before.begin()) ||
            !std::equal(now.begin() + end, now.end(), before.begin() + end))
            return "?";
        std::string states;
        for (std::size_t at = begin; at < end; at += SECTOR) {
            auto same = [&](const image &other) { return std::equal(now.begin() + at, now.begin() + at + SECTOR,
                                                                    other.begin() + at); };
            states += same(before) ? 'o' : same(after) ? 'n' : 'x';
        }
        return states;
    }
};

std::string stop_report(const char *step, const char *signal, const char *what)
{
    return std::string(EPDTOOL_SIM) + ": [" + (step != nullptr ? step : EPDTOOL_SIM) + "] !!! ERROR: stopped by " +
           signal + "; " + what + "\n";
}

struct signal_case {
    int number;
    const char *name;
    friend void PrintTo(const signal_case &c, std::ostream *os) { *os << c.name; }
};
const signal_case SIGNALS[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

struct stop_case {
    const char *name;
    const mode_case *mode;
    const char *moment;   // where the model raises the signal
    const char *states;   // the rewritten sectors afterwards
    const char *step;     // the report's step; null: the program name
    const char *what;     // the report after the signal's name
};

const stop_case STOPS[] = {
    {"write_during_bring_up", &WRITE_MODE, "sleep:5", "ooo", nullptr, "nothing was changed"},
    // At the lock of the PLL no stop point of the bring-up is left: the one
    // before the mode's work must stop the run.
    {"write_after_bring_up", &WRITE_MODE, "pll:1", "ooo", nullptr, "nothing was changed"},
    {"write_right_after_an_erase", &WRITE_MODE, "erase:1", "noo", "bs_sfm_write",
     "0x018000..0x01ffff was written, 0x020000..0x037fff still holds its old contents"},
    {"write_in_the_middle_of_a_sector", &WRITE_MODE, "program:356", "nno", "bs_sfm_write",
     "0x018000..0x02ffff was written, 0x030000..0x037fff still holds its old contents"},
    {"write_between_sectors", &WRITE_MODE, "program:512", "nno", "bs_sfm_write",
     "0x018000..0x02ffff was written, 0x030000..0x037fff still holds its old contents"},
    // Held through the last page, the stop takes effect once the range is
    // written and before its read-back begins.
    {"write_at_the_last_page", &WRITE_MODE, "program:768", "nnn", "bs_sfm_write",
     "0x018000..0x037fff was written, the read-back was not done"},
    {"write_during_the_read_back", &WRITE_MODE, "read:3", "nnn", "bs_sfm_write",
     "0x018000..0x037fff was written but not verified"},
    {"wipe_during_bring_up", &WIPE_MODE, "sleep:5", "o", nullptr, "nothing was changed"},
    {"wipe_after_bring_up", &WIPE_MODE, "pll:1", "o", nullptr, "nothing was changed"},
    {"wipe_while_reading_the_sector", &WIPE_MODE, "read:1", "o", "bs_sfm_wipe_zel_eeprom",
     "the maker data sector (0x070000) was not changed"},
    {"wipe_right_after_the_erase", &WIPE_MODE, "erase:1", "n", "bs_sfm_wipe_zel_eeprom",
     "the maker data sector (0x070000) was cleaned"},
    {"wipe_in_the_middle_of_the_sector", &WIPE_MODE, "program:100", "n", "bs_sfm_wipe_zel_eeprom",
     "the maker data sector (0x070000) was cleaned"},
    {"wipe_after_the_last_page", &WIPE_MODE, "program:256", "n", "bs_sfm_wipe_zel_eeprom",
     "the maker data sector (0x070000) was cleaned"},
    {"wipe_during_the_read_back", &WIPE_MODE, "read:2", "n", "bs_sfm_wipe_zel_eeprom",
     "the maker data sector (0x070000) was cleaned but not verified"},
    {"erase_during_bring_up", &ERASE_MODE, "sleep:5", "o", nullptr, "nothing was changed"},
    {"erase_after_bring_up", &ERASE_MODE, "pll:1", "o", nullptr, "nothing was changed"},
    {"erase_right_after_the_erase", &ERASE_MODE, "erase:1", "n", "bs_sfm_erase_maker_sector",
     "the maker data sector (0x070000) was erased"},
    {"erase_during_the_read_back", &ERASE_MODE, "read:1", "n", "bs_sfm_erase_maker_sector",
     "the maker data sector (0x070000) was erased but not verified"},
    {"read_after_bring_up", &READ_MODE, "pll:1", "ooo", nullptr, "nothing was changed"},
    {"read_while_reading", &READ_MODE, "read:1", "ooo", "bs_sfm_read_file", "nothing was written to out.bin"},
    {"pwr_after_bring_up", &PWR_MODE, "pll:1", "", nullptr, "nothing was changed"},
};

// The stops in the order of the mode table: a mode without one fails.
using stop_entry = e2e::mode_entry<stop_case>;
std::vector<stop_entry> stops_by_mode()
{
    return e2e::by_table_mode(STOPS, [](const stop_case &c) { return c.mode->args[0]; });
}

class stop_by_signal : public ::testing::TestWithParam<std::tuple<stop_entry, signal_case>> {};

TEST_P(stop_by_signal, keeps_every_sector_whole_and_reports_what_was_written)
{
    const auto &[entry, sig] = GetParam();
    ASSERT_NE(entry.case_, nullptr) << "the mode table's " << entry.mode << " has no stop case here";
    const stop_case &c = *entry.case_;
    prepared p(*c.mode);
    e2e::sim_options options;
    options.faults = std::string("signal=") + (sig.name + 3) + "@" + c.moment;
    const auto run = robustness::bounded_run(p.device, c.mode->args, options);

    EXPECT_EQ(run.status, 128 + sig.number) << run.err;
    EXPECT_EQ(run.err, stop_report(c.step, sig.name, c.what));
    EXPECT_EQ(p.sector_states(*c.mode), c.states);
    for (const char *done : {"... writing the serial flash memory --- done", "flash memory --- done\n... ending"})
        EXPECT_EQ(run.out.find(done), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("... ending sfm access"), std::string::npos) << run.out;
    // A run that changed nothing did none of its mode's work.
    if (c.step == nullptr) {
        const std::string init = "... done with init\n";
        const auto at = run.out.find(init);
        EXPECT_TRUE(at == std::string::npos || at + init.size() == run.out.size()) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(all, stop_by_signal,
                         ::testing::Combine(::testing::ValuesIn(stops_by_mode()), ::testing::ValuesIn(SIGNALS)),
                         [](const auto &test) {
                             return std::get<0>(test.param).name() + "_" + std::get<1>(test.param).name;
                         });

// A signal in the bring-up ends the run at the next stop point: the reset
// pulse keeps its length, but no further second is slept.
TEST(stop_by_signal_once, in_the_bring_up_sleeps_no_longer_than_it_must)
{
    const struct {
        const char *moment;
        std::size_t sleeps;
    } CASES[] = {{"sleep:1", 1}, {"sleep:2", 2} /* the reset pulse */, {"sleep:12", 12}, {"pll:1", 15}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.moment);
        sim_device device;
        e2e::sim_options options;
        options.faults = std::string("signal=INT@") + c.moment;
        options.trace = device.file("run.trace");
        options.trace_events = "sleep";
        const auto run = robustness::bounded_run(device, PWR_MODE.args, options);
        EXPECT_EQ(run.status, 128 + SIGINT);
        EXPECT_EQ(run.err, stop_report(nullptr, "SIGINT", "nothing was changed"));
        EXPECT_EQ(test_support::lines(test_support::read_file(options.trace)).size(), c.sleeps);
    }
}

TEST(stop_by_signal_once, a_second_signal_while_stopping_changes_nothing)
{
    prepared p(WRITE_MODE);
    e2e::sim_options options;
    options.faults = "signal=INT@program:356,signal=TERM@program:400,signal=HUP@read:3";
    const auto run = robustness::bounded_run(p.device, WRITE, options);
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    EXPECT_EQ(run.err, stop_report("bs_sfm_write", "SIGINT",
                                   "0x018000..0x02ffff was written, 0x030000..0x037fff still holds its old contents"));
    EXPECT_EQ(p.sector_states(WRITE_MODE), "nno");
}

// The stop ends flash access as a finished run does: a read frame is closed,
// writes are disabled, the SPI control register holds its value again.
TEST(stop_by_signal_once, leaves_the_flash_deselected_write_protected_and_the_spi_control_restored)
{
    for (const char *moment : {"program:300", "read:1"}) {
        SCOPED_TRACE(moment);
        prepared p(WRITE_MODE);
        e2e::sim_options options;
        options.faults = std::string("signal=TERM@") + moment;
        options.trace = p.device.file("run.trace");
        const auto run = robustness::bounded_run(p.device, WRITE, options);
        ASSERT_EQ(run.status, 128 + SIGTERM) << run.err;

        std::string last_flash, last_write_control, last_chip_select;
        bool write_enabled = false;
        std::FILE *trace = std::fopen(options.trace.c_str(), "r");
        ASSERT_NE(trace, nullptr);
        char line[256];
        while (std::fgets(line, sizeof line, trace) != nullptr) {
            const std::string text(line + 14);
            if (text.rfind("flash ", 0) == 0)
                last_flash = text;
            if (text.rfind("flash 0x06", 0) == 0)
                write_enabled = true;
            if (text.rfind("reg  wr 0x0204", 0) == 0)
                last_write_control = text;
            if (text.rfind("reg  wr 0x0208", 0) == 0)
                last_chip_select = text;
        }
        std::fclose(trace);
        EXPECT_EQ(last_chip_select, "reg  wr 0x0208 = 0x0000\n");
        EXPECT_EQ(last_write_control, "reg  wr 0x0204 = 0x0019\n");
        if (write_enabled)
            EXPECT_EQ(last_flash, "flash 0x04 write disable\n");
        else
            EXPECT_EQ(last_flash.rfind("flash 0x03 read 0x010000 ", 0), 0u) << last_flash;
    }
}

// Stops at random moments of a write over three sectors never leave a sector
// broken, and the same write again completes it.
TEST(stop_by_signal_once, at_random_moments_never_breaks_a_sector)
{
    std::mt19937 random(20261217);
    const char *moments[] = {"erase", "program", "read"};
    const unsigned counts[] = {3, 768, 3};
    for (int trial = 0; trial < 8; ++trial) {
        const unsigned kind = random() % 3;
        const std::string moment = std::string(moments[kind]) + ":" + std::to_string(1 + random() % counts[kind]);
        const signal_case &sig = SIGNALS[random() % 4];
        SCOPED_TRACE(std::string(sig.name) + " at " + moment);

        prepared p(WRITE_MODE);
        e2e::sim_options options;
        options.faults = std::string("signal=") + (sig.name + 3) + "@" + moment;
        const auto stopped = robustness::bounded_run(p.device, WRITE, options);
        EXPECT_EQ(stopped.status, 128 + sig.number) << stopped.err;
        const std::string states = p.sector_states(WRITE_MODE);
        EXPECT_TRUE(states == "ooo" || states == "noo" || states == "nno" || states == "nnn") << states;

        const auto again = robustness::bounded_run(p.device, WRITE);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(p.sector_states(WRITE_MODE), "nnn");
    }
}

// A named pipe as the input file keeps a run waiting, with the controller
// held, until the test writes the data.
struct waiting_write {
    std::string fifo;
    std::unique_ptr<test_support::child> run;

    explicit waiting_write(const sim_device &device)
        : fifo(device.file("in.fifo"))
    {
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        run = device.start({"write", "0x10000", "16", "in.fifo"});
        run->read_until("... sfm esig=");
    }

    void feed(const std::string &data) const
    {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        EXPECT_EQ(close(fd), 0);
    }
};

const std::string DATA16 = "0123456789abcdef";

TEST(closed_output, never_stops_the_flash_work)
{
    sim_device device;
    waiting_write first(device);
    first.run->close_output();  // as `| head -n 1` does after its line
    first.feed(DATA16);
    const auto done = first.run->wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.err, "");
    const image flash = device.read_image();
    EXPECT_EQ(std::string(flash.begin() + 0x10000, flash.begin() + 0x10010), DATA16);
}

TEST(closed_output, a_signal_ends_the_wait_for_the_input)
{
    sim_device device;
    waiting_write first(device);
    first.run->wait_until_blocked();
    first.run->kill(SIGINT);
    const auto stopped = first.run->wait();
    EXPECT_EQ(stopped.status, 128 + SIGINT);
    EXPECT_EQ(stopped.err, stop_report(nullptr, "SIGINT", "nothing was changed"));
}

// Killed outright, the run leaves a log on its pipe that names every sector
// the flash shows touched.
TEST(live_log, a_run_killed_outright_has_logged_every_sector_it_touched)
{
    prepared p(WRITE_MODE);
    e2e::sim_options options;
    options.faults = "signal=KILL@program:300";
    const auto killed = robustness::bounded_run(p.device, WRITE, options);
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    EXPECT_EQ(p.sector_states(WRITE_MODE), "nxo");
    const image now = p.device.read_image();
    for (std::size_t s = 0; s < now.size() / SECTOR; ++s) {
        if (std::equal(now.begin() + s * SECTOR, now.begin() + (s + 1) * SECTOR, p.before.begin() + s * SECTOR))
            continue;
        char line[64];
        std::snprintf(line, sizeof line, "... erasing sector (0x%06zx)\n", s * SECTOR);
        EXPECT_NE(killed.out.find(line), std::string::npos) << "sector " << s << " changed unlogged:\n" << killed.out;
    }
}

TEST(one_run_at_a_time, a_second_run_of_any_mode_is_refused_before_touching_the_controller)
{
    sim_device device;
    device.write_image(sim_device::pattern());
    const image before = device.read_image();
    waiting_write first(device);

    test_support::write_file(device.file("in.bin"), DATA16);
    const auto second_runs = e2e::by_table_mode(MODE_CASES, [](const mode_case *m) { return m->args[0]; });
    for (const auto &second : second_runs) {
        SCOPED_TRACE(second.mode);
        ASSERT_NE(second.case_, nullptr) << "the mode table's " << second.mode << " has no run here";
        const auto refused = device.run((*second.case_)->args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, e2e::mapping_lines());
        EXPECT_EQ(refused.err, std::string(EPDTOOL_SIM) + ": [" + EPDTOOL_SIM +
                                   "] !!! ERROR: another run holds the controller\n");
        EXPECT_TRUE(test_support::same_bytes(device.read_image(), before));
        EXPECT_FALSE(test_support::file_exists(device.file("out.bin")));
    }

    first.feed(DATA16);
    const auto done = first.run->wait();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(device.run({"pwr", "on"}).status, 0);
}

TEST(one_run_at_a_time, a_killed_holder_releases_the_controller)
{
    sim_device device;
    waiting_write first(device);
    first.run->kill(SIGKILL);
    EXPECT_EQ(first.run->wait().status, 128 + SIGKILL);
    const auto next = device.run({"pwr", "on"});
    EXPECT_EQ(next.status, 0) << next.err;
}

TEST(one_run_at_a_time, runs_on_two_devices_proceed_together)
{
    sim_device one;
    sim_device other;
    waiting_write first(one);
    const auto next = other.run({"pwr", "on"});
    EXPECT_EQ(next.status, 0) << next.err;
    first.feed(DATA16);
    EXPECT_EQ(first.run->wait().status, 0);
}

} // namespace
