// Every epdtool mode against every fault the model can inject. Each run must
// end as the tool documents (status and message), stay within its time limits,
// never break the controller's protocol, and leave the flash alone outside
// what the mode may change. The expectation for each pair comes from two small
// tables: what each mode uses, and where and how each fault shows. The faults
// are those of the model's fault table and the modes those of epdtool's mode
// table, so neither a new fault nor a new mode can skip the matrix: a fault
// without a rule here, or a test of its own named below, fails, and so does
// a mode without a rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "bounded_run.h"
#include "byte_diff.h"
#include "fault_table.h"
#include "sim.h"
#include "table_modes.h"

namespace {

using image = std::vector<std::uint8_t>;

constexpr std::size_t SECTOR = 0x10000;
constexpr std::size_t MAKER_SECTOR = 0x70000; // the model's default product, 0x4D
constexpr std::size_t RANGE = 0x70010;        // read and write: 16 bytes of the maker sector
constexpr std::size_t RANGE_SIZE = 16;

// What a mode does, as far as a fault can tell.
enum uses : unsigned {
    BRING_UP = 1u << 0, // mapping, reset, PLL and self-test: every mode
    SPI = 1u << 1,      // flash commands
    ERASE = 1u << 2,    // erases a sector
    REWRITE = 1u << 3,  // reads and reprograms a whole sector
    VERIFY = 1u << 4,   // reads back what it programmed and compares
    I2C = 1u << 5,      // a transfer to the power chip
    ERASED = 1u << 6,   // reads back what it erased and checks it is blank
};

struct mode_rule {
    const char *name;
    std::vector<std::string> args;
    unsigned uses;
    const char *last_line;     // the end of a successful run's output
    const char *before_flash;  // its last line before its first flash command
    const char *first_flash;   // that command, as a time-out report names it
    std::size_t changes;       // what a successful run may change: start ...
    std::size_t changes_size;  // ... and size
    const char *verify_failure; // how its report of a failed read-back begins

};

const mode_rule MODE_RULES[] = {
    {"read", {"read", "0x70010", "16", "out.bin"}, BRING_UP | SPI, "... ending sfm access\n",
     "... starting sfm access\n", "read signature", 0, 0, ""},
    {"write", {"write", "0x70010", "16", "in.bin"}, BRING_UP | SPI | ERASE | REWRITE | VERIFY,
     "... ending sfm access\n", "... starting sfm access\n", "read signature", RANGE, RANGE_SIZE,
     "[bs_sfm_write] !!! ERROR: failed to verify the flash memory write data"},
    {"wipe_zel_data", {"wipe_zel_data"}, BRING_UP | SPI | ERASE | REWRITE | VERIFY, "... ending sfm access\n",
     "... starting sfm access\n", "read signature", MAKER_SECTOR, SECTOR,
     "[bs_sfm_wipe_zel_eeprom] !!! ERROR: the maker data sector does not read back as cleaned: 0x07"},
    {"wipe_zel_sector", {"wipe_zel_sector"}, BRING_UP | SPI | ERASE | ERASED, "... erase complete....\n",
     "... product detected: Mirel\n", "read identification", MAKER_SECTOR, SECTOR,
     "[bs_sfm_erase_maker_sector] !!! ERROR: the maker data sector does not read back as erased: 0x07"},
    {"pwr_on", {"pwr", "on"}, BRING_UP | I2C, "... Panel Power Now on....\n", "", "", 0, 0, ""},
    {"pwr_off", {"pwr", "off"}, BRING_UP, "... Panel Power Now off....\n", "", "", 0, 0, ""},
};

// How a fault shows in a mode that has one of the uses it hits.
enum class shows {
    nowhere, // the run is as good as without the fault
    abort,   // a fatal check: the assertion report on standard error, SIGABRT
    abort_at_exit, // the mode's work done and reported, then a fatal check as the tool exits
    error,   // the error report "<program>: <message>", status 1
    verify,  // the mode's own report of a failed read-back, status 1
    note,    // a message on standard output; the mode still succeeds
    failed,  // a message on standard output, the mode's work done, then the error report, status 1
};

// Where a stopping fault leaves standard output: all of it for an abort, its
// end for an error.
struct stops_after {
    std::string output;           // empty for an error: not checked
    bool at_first_flash = false;  // an error at the mode's first flash command instead, the
                                  // message ending with that command's name
};

// A failed mapping as the tool prints it: all bits set, as wide as a pointer.
std::string failed_map()
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%jx", static_cast<std::uintmax_t>(std::uintptr_t(-1)));
    return text;
}

const std::string EP_FD_LINES = "open_gpio: _ep_fd = 0x3, ep_pgoff = -2147483648 (0x80000000)\n"
                                "         : _gpio2_fd = 0x4, gpio2_pgoff = -738095104 (0xd4019000)\n";

struct fault_rule {
    const char *name;
    const char *faults;  // EPDSIM_FAULTS: a fault of the model's fault table, with a value where it takes one
    unsigned hits;
    shows how;
    const char *message;
    unsigned spoils;  // uses whose flash work it spoils unseen: the result may differ from a good run
    stops_after stop;

    // The fault's name in the fault table.
    std::string fault() const { return std::string(faults).substr(0, std::string(faults).find('=')); }
};

const fault_rule FAULTS[] = {
    {"no_mem", "no-mem", BRING_UP, shows::abort,
     "epdtool-sim: epd_chip.cpp:75: void bs_chip::do_mmap(): Assertion `_ep_fd >= 0' failed.", 0, {""}},
    {"ep_map", "ep-map", BRING_UP, shows::abort,
     "_ep_map errno: Invalid argument\n"
     "epdtool-sim: epd_chip.cpp:102: void bs_chip::do_mmap(): Assertion `_ep_map != (void *) -1' failed.", 0,
     {EP_FD_LINES + "open_gpio: _ep_map      = " + failed_map() + "\n         : _gpio2_map   = 0xd4019000\n"}},
    {"gpio_map", "gpio-map", BRING_UP, shows::abort,
     "_gpio2_map errno: Invalid argument\n"
     "epdtool-sim: epd_chip.cpp:103: void bs_chip::do_mmap(): Assertion `_gpio2_map != (void *) -1' failed.", 0,
     {EP_FD_LINES + "open_gpio: _ep_map      = 0x80000000\n         : _gpio2_map   = " + failed_map() + "\n"}},
    {"ep_unmap", "ep-unmap", BRING_UP, shows::abort_at_exit,
     "epdtool-sim: epd_chip.cpp:137: void bs_chip::undo_mmap(): Assertion `munmap( _ep_map, MAP_SIZE ) == 0' failed.",
     0, {}},
    {"gpio_unmap", "gpio-unmap", BRING_UP, shows::abort_at_exit,
     "epdtool-sim: epd_chip.cpp:138: void bs_chip::undo_mmap(): Assertion `munmap( _gpio2_map, MAP_SIZE ) == 0' "
     "failed.",
     0, {}},
    {"hrdy_stuck", "hrdy-stuck", 0, shows::nowhere, "", 0, {}},
    {"pll_stuck", "pll-stuck", BRING_UP, shows::error,
     "[init_pll] !!! ERROR: timed out after 5000 ms waiting for the PLL to report stable", 0,
     {"[init_pll] ... Completed first Write\n"}},
    {"selftest", "selftest", BRING_UP, shows::note,
     "[test_regs] ... Reg_304 Not 0x0123.  It is 0x0\n[test_regs] ... Reg_30A Not 0x4567.  It is 0x0\n", 0, {}},
    {"spi_busy", "spi-busy", SPI, shows::error,
     "[bs_sfm_put_byte] !!! ERROR: timed out after 1000 ms waiting for the SPI transfer of the ", 0, {"", true}},
    {"flash_busy", "flash-busy", ERASE, shows::error,
     "[bs_sfm_erase_sector] !!! ERROR: timed out after 20000 ms waiting for the flash to finish the sector erase at "
     "0x070000",
     0,
     {"... erasing sector (0x070000)\n"}},
    {"flash_no_erase", "flash-no-erase", VERIFY | ERASED, shows::verify, "", ERASE, {}},
    {"flash_stuck", "flash-stuck=0x70018", VERIFY, shows::verify, "", ERASE, {}},
    {"i2c_nak_id", "i2c-nak-id", I2C, shows::failed,
     "...  I2C ID NAKed, Device ID not recognized by slave device.\n", 0, {}},
    {"i2c_nak_addr", "i2c-nak-addr", I2C, shows::failed,
     "...  I2C Addr NAKed, Addr not recognized by slave device.\n", 0, {}},
    {"i2c_nak_data", "i2c-nak-data", I2C, shows::failed,
     "...  I2C WriteData NAKed, WriteData may have failed.\n", 0, {}},
    {"i2c_busy", "i2c-busy", I2C, shows::error,
     "[bs_i2c_write] !!! ERROR: timed out after 1000 ms waiting for the I2C master", 0,
     {"... done with init\n"}},
};

// A stuck HRDY costs 10001 samples per handshake, and a whole-sector rewrite
// makes about a million of them (half a minute a run), the read-back of an
// erased sector a third of that (three minutes under qemu-arm). Those modes
// get a slow HRDY instead: every handshake waits, but within the limit.
e2e::sim_options options_for(const fault_rule &f, const mode_rule &m)
{
    e2e::sim_options options;
    if (std::string(f.name) == "hrdy_stuck" && (m.uses & (REWRITE | ERASED)) != 0)
        options.busy = "hrdy=64";
    else
        options.faults = f.faults;
    return options;
}

// The faults of the fault table that have tests of their own instead.
struct covered_elsewhere {
    const char *fault;
    const char *where;
};
const covered_elsewhere ELSEWHERE[] = {
    {"power-loss-erase", "power_loss_test.cpp"},
    {"power-loss-program", "power_loss_test.cpp"},
    {"signal", "interruption_test.cpp"},
};

// A fault of the fault table and its rule (null: none was written).
struct matrix_fault {
    std::string name;
    const fault_rule *rule;
    friend void PrintTo(const matrix_fault &f, std::ostream *os) { *os << (f.rule ? f.rule->faults : f.name); }
};

std::vector<matrix_fault> matrix_faults()
{
    std::vector<matrix_fault> faults;
    for (const sim::fault_row &row : sim::fault_table()) {
        if (std::any_of(std::begin(ELSEWHERE), std::end(ELSEWHERE),
                        [&row](const covered_elsewhere &e) { return std::string(e.fault) == row.name; }))
            continue;
        const auto rule = std::find_if(std::begin(FAULTS), std::end(FAULTS),
                                       [&row](const fault_rule &f) { return f.fault() == row.name; });
        faults.push_back({row.name, rule != std::end(FAULTS) ? rule : nullptr});
    }
    return faults;
}

const sim::fault_row *table_row(const std::string &name)
{
    for (const sim::fault_row &row : sim::fault_table()) {
        if (name == row.name)
            return &row;
    }
    return nullptr;
}

TEST(fault_matrix_faults, every_rule_and_every_fault_covered_elsewhere_is_in_the_fault_table)
{
    for (const fault_rule &f : FAULTS) {
        const sim::fault_row *row = table_row(f.fault());
        ASSERT_NE(row, nullptr) << f.faults << " has a rule but is not in the fault table";
        EXPECT_EQ(row->argument != nullptr, std::string(f.faults).find('=') != std::string::npos)
            << f.faults << ": a value exactly where the fault takes one";
    }
    for (const covered_elsewhere &e : ELSEWHERE)
        EXPECT_NE(table_row(e.fault), nullptr) << e.fault << " (" << e.where << ") is not in the fault table";
}

// Random bytes, but in the range every byte has a 0 bit that the data to be
// written sets: a flash that cannot erase, or a stuck byte, shows at once.
image starting_image()
{
    image bytes = e2e::sim_device::pattern(1u << 20, 3);
    for (std::size_t i = RANGE; i < RANGE + RANGE_SIZE; ++i)
        bytes[i] = static_cast<std::uint8_t>((bytes[i] & 0x7F) | 0x01);
    return bytes;
}

std::string write_data(const image &before)
{
    std::string data;
    for (std::size_t i = RANGE; i < RANGE + RANGE_SIZE; ++i)
        data.push_back(static_cast<char>(~before[i]));
    return data;
}

bool ends_with(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The first byte outside [from, from + size) where the images differ, or -1.
long first_change_outside(const image &a, const image &b, std::size_t from, std::size_t size)
{
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && (i < from || i >= from + size))
            return static_cast<long>(i);
    }
    return -1;
}

// The flash after a fault-free run of the mode.
image good_run(const mode_rule &m, const image &before)
{
    e2e::sim_device device;
    device.write_image(before);
    test_support::write_file(device.file("in.bin"), write_data(before));
    const auto result = robustness::bounded_run(device, m.args);
    EXPECT_EQ(result.status, 0) << result.err;
    return device.read_image();
}

// The rules in the order of the mode table; a mode without one fails.
using matrix_mode = e2e::mode_entry<mode_rule>;
std::vector<matrix_mode> matrix_modes()
{
    return e2e::by_table_mode(MODE_RULES, [](const mode_rule &m) { return m.args[0]; });
}

class fault_matrix : public ::testing::TestWithParam<std::tuple<matrix_fault, matrix_mode>> {};

TEST_P(fault_matrix, ends_as_documented_and_keeps_the_flash)
{
    const auto &[fault, mode] = GetParam();
    ASSERT_NE(mode.case_, nullptr) << "the mode table's " << mode.mode << " has no rule here";
    const mode_rule &m = *mode.case_;
    ASSERT_NE(fault.rule, nullptr) << "the fault table's " << fault.name
                                   << " has no rule here and is not named as covered elsewhere";
    const fault_rule &f = *fault.rule;
    const image before = starting_image();
    e2e::sim_device device;
    device.write_image(before);
    test_support::write_file(device.file("in.bin"), write_data(before));
    const auto result = robustness::bounded_run(device, m.args, options_for(f, m));

    ASSERT_NE(result.status, sim::VIOLATION_STATUS) << result.err;
    ASSERT_NE(result.status, robustness::cpu_limit_status()) << "no time limit ended the run";

    const shows how = (f.hits & m.uses) != 0 ? f.how : shows::nowhere;
    switch (how) {
    case shows::nowhere:
    case shows::note:
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(ends_with(result.out, m.last_line)) << result.out;
        if (how == shows::note) {
            EXPECT_NE(result.out.find(f.message), std::string::npos) << result.out;
        }
        break;
    case shows::abort:
        EXPECT_EQ(result.status, 128 + SIGABRT);
        // (Under an emulator, its own note of the signal may follow.)
        EXPECT_NE(result.err.find(std::string(f.message) + "\n"), std::string::npos) << result.err;
        EXPECT_EQ(result.out, f.stop.output);
        break;
    case shows::abort_at_exit:
        EXPECT_EQ(result.status, 128 + SIGABRT);
        EXPECT_NE(result.err.find(std::string(f.message) + "\n"), std::string::npos) << result.err;
        EXPECT_TRUE(ends_with(result.out, m.last_line)) << result.out;
        break;
    case shows::failed:
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.out.find(f.message), std::string::npos) << result.out;
        EXPECT_TRUE(ends_with(result.out, m.last_line)) << result.out;
        EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) + ": [" + EPDTOOL_SIM +
                                  "] !!! ERROR: the power chip (I2C 0x48) refused its setting\n");
        break;
    case shows::verify:
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.starts_with(std::string(EPDTOOL_SIM) + ": " + m.verify_failure)) << result.err;
        EXPECT_EQ(result.out.find(m.last_line), std::string::npos) << "success reported after a failure";
        break;
    case shows::error:
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) + ": " + f.message +
                                  (f.stop.at_first_flash ? m.first_flash : "") + "\n");
        EXPECT_EQ(result.out.find(m.last_line), std::string::npos) << "success reported after a failure";
        if (const std::string end = f.stop.at_first_flash ? m.before_flash : f.stop.output; !end.empty()) {
            EXPECT_TRUE(ends_with(result.out, end)) << result.out;
        }
        break;
    }

    const image after = device.read_image();
    ASSERT_EQ(after.size(), before.size());
    if (how == shows::nowhere || how == shows::note || how == shows::failed || how == shows::abort_at_exit) {
        EXPECT_EQ(first_change_outside(before, after, m.changes, m.changes_size), -1);
        if ((f.spoils & m.uses) == 0) {
            EXPECT_TRUE(test_support::same_bytes(after, good_run(m, before)))
                << "the flash differs from a fault-free run";
        }
        if (m.args[0] == "read") {
            const std::string range(before.begin() + RANGE, before.begin() + RANGE + RANGE_SIZE);
            EXPECT_TRUE(test_support::same_bytes(test_support::read_file(device.file("out.bin")), range));
        }
    } else if ((f.hits & (ERASE | VERIFY)) == 0) {
        // Stopped before any erase: nothing may have changed at all.
        EXPECT_EQ(first_change_outside(before, after, 0, 0), -1);
    } else {
        // Stopped in the middle of a sector's rewrite: the damage stays in that sector.
        const std::size_t sector = m.changes / SECTOR * SECTOR;
        EXPECT_EQ(first_change_outside(before, after, sector, SECTOR), -1);
    }
}

// "no_mem__read"; a fault without a rule by its table name.
std::string test_name(const matrix_fault &f, const matrix_mode &m)
{
    std::string name = f.rule != nullptr ? f.rule->name : f.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name + "__" + m.name();
}

INSTANTIATE_TEST_SUITE_P(all, fault_matrix,
                         ::testing::Combine(::testing::ValuesIn(matrix_faults()), ::testing::ValuesIn(matrix_modes())),
                         [](const auto &test) { return test_name(std::get<0>(test.param), std::get<1>(test.param)); });

} // namespace
