// The device build of epdtool, compiled as the release build compiles it,
// run on the model through the bus trap harness, against epdtool-sim on
// the same model: every mode and a few faults must give the same output,
// status, flash image and bus trace.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bustrap_run.h"
#include "byte_diff.h"
#include "e2e_support.h"
#include "table_modes.h"

namespace {

using bustrap_test::model_settings;
using bustrap_test::replaced;
using test_support::run_result;

struct scenario {
    const char *name;
    std::vector<std::string> args;
    std::uint16_t product;
    const char *faults;
    bool whole_sectors = false;  // reads or writes a whole sector or more: left to the PC under an emulator
};

constexpr std::uint16_t TARN2 = 0x47;
constexpr std::uint16_t MIREL = 0x4D;
const std::vector<std::string> READ_ACROSS = {"read", "0xfff8", "16", "out.bin"};
const std::vector<std::string> WRITE_ACROSS = {"write", "0xfff8", "16", "in.bin"};
// A whole sector: nothing of it is read before its erase and first page.
const std::vector<std::string> WRITE_SECTOR = {"write", "0x10000", "65536", "in.bin"};

// Every trapped access costs a fault and a signal, and a sector is over a
// million of them: each sector-sized run is here once.  The products differ
// in the maker sector's address only, which the model build's tests check
// for both modes on both products; here each wipe runs on one of them.
//
// Under an emulator (the ARM suite under qemu-arm) a trapped access costs
// ten times more, and the sector-sized runs took 45 to 135 s each; they run
// on the PC only.  On ARM the device build makes every access of every
// scenario here (those that get past the mapping) from the same four
// instructions, its platform layer's halfword and GPIO loads and stores, so
// the short runs trap each of them too; the flash paths themselves keep a
// representative each: a read across a sector boundary, an erase and a
// page program (the power cut), the SPI time-out; and the model build's
// tests run every mode on ARM.
const scenario SCENARIOS[] = {
    {"read_across_a_sector_boundary", READ_ACROSS, MIREL, ""},
    {"write_across_a_sector_boundary", WRITE_ACROSS, MIREL, "", true},
    {"wipe_zel_data_Tarn2", {"wipe_zel_data"}, TARN2, "", true},
    {"wipe_zel_sector_Mirel", {"wipe_zel_sector"}, MIREL, "", true},
    {"pwr_on", {"pwr", "on"}, MIREL, ""},
    {"pwr_off", {"pwr", "off"}, MIREL, ""},
    {"pwr_on_refused_on_Tarn2", {"pwr", "on"}, TARN2, ""},
    {"usage", {"read", "0"}, MIREL, ""},
    // Faults: the fatal checks of mapping and unmapping, the self-test, the
    // I2C and SPI time paths, a power cut and a signal inside a flash read.
    {"no_mem", {"pwr", "on"}, MIREL, "no-mem"},
    {"ep_map", {"pwr", "on"}, MIREL, "ep-map"},
    {"gpio_unmap", {"pwr", "off"}, MIREL, "gpio-unmap"},
    {"selftest", {"pwr", "on"}, MIREL, "selftest"},
    {"i2c_nak_data", {"pwr", "on"}, MIREL, "i2c-nak-data"},
    {"spi_busy", READ_ACROSS, MIREL, "spi-busy"},
    {"power_loss_program", WRITE_SECTOR, MIREL, "power-loss-program=1"},
    {"sigint_in_a_read", READ_ACROSS, MIREL, "signal=INT@read:1"},
};

// The input of the writes: a sector, whose first 16 bytes a short write takes.
std::string write_input()
{
    std::string bytes = "0123456789abcdef";
    while (bytes.size() < 65536)
        bytes += static_cast<char>(bytes.size() * 7 % 251);
    return bytes;
}

// One side of the comparison: its own directory with the same flash image
// and input file.
struct side {
    test_support::temp_dir dir;
    run_result result;
    std::string flash;
    std::string out_file;

    side(const std::string &image, const scenario &s, const std::string &program, bool trapped)
    {
        test_support::write_file(dir.file("flash.bin"), image);
        test_support::write_file(dir.file("in.bin"), write_input());
        test_support::write_file(dir.file("mem"), "");
        model_settings settings;
        settings.product = s.product;
        settings.faults = s.faults;
        // An erase or a program is over after two status polls: the device
        // build polls the flash with the code it always does, without the
        // hundreds of thousands of trapped accesses of a second of device
        // time spent polling an erase.
        settings.busy = "flash=2";
        settings.trace = dir.file("bus.trace");
        settings.mem = dir.file("mem");
        result = bustrap_test::run_on_model(program, s.args, dir.path(), settings, trapped);
        // The program's name is in its reports, as a path and as a base name.
        const std::string base = program.substr(program.rfind('/') + 1);
        for (std::string *text : {&result.out, &result.err})
            *text = replaced(replaced(*text, program, "epdtool"), base, "epdtool");
        flash = test_support::read_file(dir.file("flash.bin"));
        if (test_support::file_exists(dir.file("out.bin")))
            out_file = test_support::read_file(dir.file("out.bin"));
    }
};

// Line by line, naming the first line that differs (traces run to tens of
// megabytes).
::testing::AssertionResult same_lines(const std::string &actual_path, const std::string &expected_path)
{
    std::ifstream actual(actual_path), expected(expected_path);
    // A run refused before it began (a usage text, a failed open of the
    // device) makes no trace, in either build.
    if (!actual && !expected)
        return ::testing::AssertionSuccess();
    if (!actual || !expected)
        return ::testing::AssertionFailure() << "missing trace: " << actual_path << " or " << expected_path;
    std::string a, e;
    for (std::size_t line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(actual, a));
        const bool more_e = static_cast<bool>(std::getline(expected, e));
        if (!more_a && !more_e)
            return ::testing::AssertionSuccess();
        if (more_a != more_e || a != e)
            return ::testing::AssertionFailure() << "line " << line << ": device build '" << (more_a ? a : "<end>")
                                                 << "', epdtool-sim '" << (more_e ? e : "<end>") << "'";
    }
}

// The harness places each window at its physical address, so that the
// mapping lines are the model build's.
const std::string PLACED = "open_gpio: _ep_map      = 0x80000000\n";

// The scenarios in the order of the mode table: a mode without one fails.
using scenario_entry = e2e::mode_entry<scenario>;

class device_build : public ::testing::TestWithParam<scenario_entry> {};

TEST_P(device_build, answers_as_the_model_build_does)
{
    ASSERT_NE(GetParam().case_, nullptr) << "the mode table's " << GetParam().mode << " has no scenario here";
    const scenario &s = *GetParam().case_;
#ifdef BUSTRAP_UNDER_EMULATOR
    if (s.whole_sectors)
        GTEST_SKIP() << "a sector-sized trapped run: on the PC only (see SCENARIOS)";
#endif
    const auto pattern = e2e::sim_device::pattern();
    const std::string image(pattern.begin(), pattern.end());
    // The model build's run, a small part of the trapped one's time, goes
    // alongside it.
    std::future<std::unique_ptr<side>> model_run =
        std::async(std::launch::async, [&] { return std::make_unique<side>(image, s, EPDTOOL_SIM, false); });
    const side device(image, s, EPDTOOL_RELEASE, true);
    const std::unique_ptr<side> model_side = model_run.get();
    const side &model = *model_side;

    EXPECT_EQ(device.result.status, model.result.status) << device.result.err;
    EXPECT_EQ(device.result.out, model.result.out);
    EXPECT_EQ(device.result.err, model.result.err);
    EXPECT_TRUE(test_support::same_bytes(device.flash, model.flash));
    EXPECT_TRUE(test_support::same_bytes(device.out_file, model.out_file));
    EXPECT_TRUE(same_lines(device.dir.file("bus.trace"), model.dir.file("bus.trace")));
    // The run did what the scenario is about, not a refusal of the harness.
    EXPECT_EQ(device.result.err.find("bustrap:"), std::string::npos);
    if (model.result.out.find(PLACED) != std::string::npos) {
        EXPECT_NE(device.result.out.find(PLACED), std::string::npos)
            << "the windows were not placed at their physical addresses:\n"
            << device.result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(modes_and_faults, device_build,
                         ::testing::ValuesIn(e2e::by_table_mode(SCENARIOS,
                                                                [](const scenario &s) { return s.args[0]; })),
                         [](const auto &param_info) { return param_info.param.name(); });

} // namespace
