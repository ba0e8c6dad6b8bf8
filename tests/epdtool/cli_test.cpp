// epdtool's command line: usage texts, refusals, and that nothing reaches
// the controller before the arguments are right.
#include <gtest/gtest.h>

#include "command_line.h"
#include "e2e_support.h"

namespace {

// Runs the simulator build as a separate process over a table of command lines it must refuse. For
// each one it checks exit status 1, the exact standard output and standard error, and that no
// flash image file appears. Each table row gives its case name, its arguments, and either one of
// three usage texts or an error text. Further tests check accepted edge ranges, the device build
// stopping without physical memory, the help and version answers, and where the built tools are
// placed.
struct cli_case {
    const char *name;
    std::vector<std::string> args;
    // Selects the expected text the test builds: one of three usage lines on standard output, or
    // error_text on standard error.
    enum { usage_flash, usage_power, usage_wipe, error } outcome;
    const char *error_text;  // after "<program>: " on standard error
    // Makes gtest show a failing parameter by its case name rather than by its raw bytes.
    friend void PrintTo(const cli_case &c, std::ostream *os) { *os << c.name; }
};

class refused_command_lines : public ::testing::TestWithParam<cli_case> {};

TEST_P(refused_command_lines, print_their_message_and_touch_nothing)
{
    const cli_case &c = GetParam();
    // Each case gets a fresh device with its own temporary directory and no flash image written.
    e2e::sim_device device;
    const auto result = device.run(c.args);

    const std::string program = EPDTOOL_SIM;
    // Even a refused run prints the mapping lines first, so the expected output starts with them.
    std::string out = e2e::mapping_lines();
    std::string err;
    switch (c.outcome) {
    case cli_case::usage_flash:
        // The usage line has two spaces after the program path, as the tool prints it.
        out += "Usage: " + program + "  <read/write> <address> <byte_count> <bin_file>\n";
        break;
    case cli_case::usage_power:
        out += "Usage: " + program + "  <pwr> <on:off>\n";
        break;
    case cli_case::usage_wipe:
        out += "Usage: " + program + "  <wipe_zel_data/wipe_zel_sector>\n";
        break;
    case cli_case::error:
        // Characters 1 to 7 are the word program inside the brackets, so "[program] !!! ERROR:
        // ..." becomes "[/path/epdtool-sim] !!! ERROR: ...", and the whole line is then prefixed
        // with the path and ": ".
        err = program + ": " + std::string(c.error_text).replace(1, 7, program) + "\n";
        break;
    }
    // Every refusal, whether a usage text or an error, ends with status 1.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, err);
    // No bring-up and no flash access: the simulated flash was never created.
    EXPECT_FALSE(test_support::file_exists(device.image_path()));
}

// In error texts, "[program]" stands for the program path.
INSTANTIATE_TEST_SUITE_P(
    table, refused_command_lines,
    ::testing::Values(
        cli_case{"no_arguments", {}, cli_case::usage_flash, ""},
        cli_case{"read_with_two_arguments", {"read", "0", "16"}, cli_case::usage_flash, ""},
        cli_case{"write_with_four_arguments", {"write", "0", "16", "f", "g"}, cli_case::usage_flash, ""},
        cli_case{"pwr_without_value", {"pwr"}, cli_case::usage_power, ""},
        cli_case{"pwr_in_capitals", {"pwr", "ON"}, cli_case::usage_power, ""},
        cli_case{"pwr_word_beginning_with_on", {"pwr", "onn"}, cli_case::usage_power, ""},
        cli_case{"pwr_word_beginning_with_off", {"pwr", "offset"}, cli_case::usage_power, ""},
        cli_case{"pwr_with_two_values", {"pwr", "on", "off"}, cli_case::usage_power, ""},
        // A stray word after a wipe mode must not wipe the unit's records.
        cli_case{"wipe_zel_sector_help", {"wipe_zel_sector", "--help"}, cli_case::usage_wipe, ""},
        cli_case{"wipe_zel_sector_two_words", {"wipe_zel_sector", "now", "please"}, cli_case::usage_wipe, ""},
        cli_case{"wipe_zel_data_help", {"wipe_zel_data", "--help"}, cli_case::usage_wipe, ""},
        cli_case{"wipe_zel_data_empty_word", {"wipe_zel_data", ""}, cli_case::usage_wipe, ""},
        cli_case{"unknown_mode", {"erase"}, cli_case::error, "[program] !!! ERROR: invalid mode argument (erase)"},
        cli_case{"mode_in_capitals", {"READ", "0", "1", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid mode argument (READ)"},
        cli_case{"negative_address", {"write", "-1", "16", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid number (-1): an address or byte count is decimal digits, or 0x and "
                 "hexadecimal digits, at most 0x7fffffff"},
        cli_case{"negative_count", {"read", "0x10", "-16", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid number (-16): an address or byte count is decimal digits, or 0x and "
                 "hexadecimal digits, at most 0x7fffffff"},
        cli_case{"hex_with_a_stray_letter", {"write", "0x1g", "16", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid number (0x1g): an address or byte count is decimal digits, or 0x and "
                 "hexadecimal digits, at most 0x7fffffff"},
        cli_case{"count_with_a_suffix", {"read", "0", "16k", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid number (16k): an address or byte count is decimal digits, or 0x and "
                 "hexadecimal digits, at most 0x7fffffff"},
        cli_case{"count_with_an_exponent", {"read", "0", "1e3", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid number (1e3): an address or byte count is decimal digits, or 0x and "
                 "hexadecimal digits, at most 0x7fffffff"},
        cli_case{"doubled_prefix", {"write", "00x10", "16", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid number (00x10): an address or byte count is decimal digits, or 0x and "
                 "hexadecimal digits, at most 0x7fffffff"},
        cli_case{"empty_word", {"read", "", "16", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid number (): an address or byte count is decimal digits, or 0x and "
                 "hexadecimal digits, at most 0x7fffffff"},
        cli_case{"leading_blank", {"read", " 16", "16", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid number ( 16): an address or byte count is decimal digits, or 0x and "
                 "hexadecimal digits, at most 0x7fffffff"},
        cli_case{"past_31_bits", {"read", "0", "4294967312", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid number (4294967312): an address or byte count is decimal digits, or 0x and "
                 "hexadecimal digits, at most 0x7fffffff"},
        cli_case{"range_past_24_bits", {"write", "0xFFFFF0", "17", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid range (address=16777200, byte_count=17): both must be "
                 "non-negative and address + byte_count at most 0x1000000"},
        cli_case{"sum_overflows", {"read", "0x7fffffff", "0x7fffffff", "f"}, cli_case::error,
                 "[program] !!! ERROR: invalid range (address=2147483647, byte_count=2147483647): both must "
                 "be non-negative and address + byte_count at most 0x1000000"}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(command_line, a_range_ending_exactly_at_the_top_of_the_address_space_is_accepted)
{
    // Reaches the flash of a 16 MiB part (and fails there only because the
    // input is missing).
    e2e::sim_device device;
    // 16u << 20 makes a 16 MiB image, large enough for the range 0xFFFFF0 + 16 = 0x1000000 to
    // reach the flash.
    device.write_image(e2e::sim_device::pattern(16u << 20));
    const auto result = device.run({"write", "0xFFFFF0", "16", device.file("missing.bin")});
    EXPECT_EQ(result.status, 1);
    // The error comes from the file step, which shows that the range itself passed every check.
    EXPECT_NE(result.err.find("[bs_sfm_write_file] !!! ERROR: failed to open"), std::string::npos) << result.err;
}

TEST(command_line, a_byte_count_of_zero_is_accepted)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    // A zero byte count at an in-range address is a valid request.
    const auto result = device.run({"read", "0x70000", "0", "empty.bin"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The last three lines show the read announced with size=0 and then finished normally.
    EXPECT_TRUE(result.out.ends_with("... reading the serial flash memory (address=0x070000, size=0)\n"
                                     "... reading the serial flash memory --- done\n"
                                     "... ending sfm access\n"))
        << result.out;
    // The output file is created even though no bytes are read into it.
    EXPECT_EQ(test_support::read_file(device.file("empty.bin")), "");
}

TEST(device_build, without_access_to_physical_memory_it_stops_at_the_first_check)
{
    // Skipped where /dev/mem exists, so the device build is never mapped against real memory on
    // the test machine.
    if (test_support::file_exists("/dev/mem"))
        GTEST_SKIP() << "/dev/mem exists here; the device build must not run against it";
    const auto result = test_support::run(EPDTOOL_DEVICE, {"wipe_zel_sector"});
    // Nothing reaches standard output before the mapping step fails.
    EXPECT_EQ(result.out, "");
    // The assertion in do_mmap aborts the device build once the memory device cannot be opened.
    EXPECT_NE(result.err.find("epd_chip.cpp:75: void bs_chip::do_mmap(): Assertion `_ep_fd >= 0' failed."),
              std::string::npos)
        << result.err;
    // The runner reports a child killed by SIGABRT as 128 plus the signal number.
    EXPECT_EQ(result.status, 128 + SIGABRT);
}

// --help and --version answer before anything is opened: the device build
// prints no mapping line and reaches no memory device, and the help holds a
// line for every mode of the table, in its order.
TEST(help_and_version, answer_on_standard_output_before_any_device_is_opened)
{
    if (test_support::file_exists("/dev/mem"))
        GTEST_SKIP() << "/dev/mem exists here; the device build must not run against it";
    // Both builds must answer --help and --version in the same way.
    for (const char *program : {EPDTOOL_DEVICE, EPDTOOL_SIM}) {
        SCOPED_TRACE(program);
        const auto help = test_support::run(program, {"--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_TRUE(help.out.starts_with(std::string("Usage: ") + program + " <mode> [arguments]\n")) << help.out;
        std::size_t at = 0;
        // Each search starts at the previous find position, so a mode printed out of table order
        // is not found and the check fails.
        for (const mode_row &m : MODES) {
            // Each mode word starts a line indented by two spaces and is followed by a space.
            at = help.out.find(std::string("\n  ") + m.word + " ", at);
            ASSERT_NE(at, std::string::npos) << m.word << " missing or out of order:\n" << help.out;
            // The description may appear anywhere after its mode's word.
            EXPECT_NE(help.out.find(m.description, at), std::string::npos) << m.word;
        }

        const auto version = test_support::run(program, {"--version"});
        EXPECT_EQ(version.status, 0);
        // The version line names the program by its base name, the part after the last slash.
        const std::string name = std::string(program).substr(std::string(program).rfind('/') + 1);
        EXPECT_EQ(version.out, name + " " + EPD_VERSION + "\n");
    }
}

// The PC builds of the tools that map physical memory stay out of bin/,
// the directory people put on PATH.
TEST(help_and_version, no_pc_build_of_a_device_tool_lies_beside_the_simulator)
{
#ifndef PC_DEVICE_TOOLS_APART
    // Only builds that define PC_DEVICE_TOOLS_APART keep the device tools out of bin/.
    GTEST_SKIP() << "a cross build: its bin/ holds the device builds, for the device";
#endif
    const std::string sim = EPDTOOL_SIM;
    // bin keeps its trailing slash, so bin + tool is a full path.
    const std::string bin = sim.substr(0, sim.rfind('/') + 1);
    for (const char *tool : {"epdtool", "physpoke", "fbanim", "epdtool-release"})
        EXPECT_FALSE(test_support::file_exists(bin + tool)) << bin + tool;
    // rfind(bin, 0) returns 0 only when EPDTOOL_DEVICE begins with bin, which would mean the
    // device build sits in that directory.
    EXPECT_NE(std::string(EPDTOOL_DEVICE).rfind(bin, 0), 0u) << EPDTOOL_DEVICE;
}

} // namespace
