// "read" and "write" end to end: files in and out of the flash image, the
// documented output, and every way they are refused.
#include <gtest/gtest.h>

#include "byte_diff.h"
#include "e2e_support.h"

namespace {

using test_support::read_file;
using test_support::write_file;

// Copies `length` bytes of v starting at `from` into a string; from + length must not pass
// v.size(). The casts supply the signed offset that iterator arithmetic takes.
std::string bytes_of(const std::vector<std::uint8_t> &v, std::size_t from, std::size_t length)
{
    return std::string(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + length));
}

// Trace lines of flash commands, one per executed command.
std::vector<std::string> flash_commands(const std::string &trace)
{
    std::vector<std::string> commands;
    for (const std::string &line : test_support::lines(trace))
        if (line.find(" flash ") != std::string::npos)
            commands.push_back(line);
    return commands;
}

TEST(flash_read, prints_the_documented_lines_and_writes_the_bytes)
{
    e2e::sim_device device;
    const auto image = e2e::sim_device::pattern();
    device.write_image(image);
    // Reads 16 bytes at 0x30000. The dump must equal that slice of the image, and the image must
    // be left unchanged.
    const auto result = device.run({"read", "0x30000", "16", "out.bin"});

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, e2e::preamble(0x4D) +
                              "... starting sfm access\n"
                              "... sfm esig=0x14\n"
                              "... flash M25P80, 1 MiB (0x202014)\n"
                              "... reading the serial flash memory (address=0x030000, size=16)\n"
                              "... reading the serial flash memory --- done\n"
                              "... ending sfm access\n");
    EXPECT_TRUE(test_support::same_bytes(read_file(device.file("out.bin")), bytes_of(image, 0x30000, 16)));
    EXPECT_TRUE(test_support::same_bytes(device.read_image(), image));
}

TEST(flash_write_then_read, returns_the_same_bytes_and_keeps_the_rest_of_the_flash)
{
    e2e::sim_device device;
    const auto image = e2e::sim_device::pattern();
    device.write_image(image);
    // The file holds 70000 bytes of a second pattern, more than the 65600 written, so the later
    // checks use only its first 65600.
    const auto data = e2e::sim_device::pattern(70000, 9);
    // A longer file is fine: only byte_count bytes are taken.
    write_file(device.file("in.bin"), bytes_of(data, 0, data.size()));

    // 0x2fff0 + 65600 = 0x40030. The range starts 16 bytes before sector 0x30000 and ends 48 bytes
    // into sector 0x40000, so it touches three sectors, with a partial head and a partial tail.
    const auto written = device.run({"write", "0x2fff0", "65600", "in.bin"});
    ASSERT_EQ(written.status, 0) << written.err;
    // The write must end by reading back exactly the written range, address 0x02fff0 and size
    // 65600, before its done line.
    EXPECT_TRUE(written.out.ends_with("... verifying the serial flash memory write\n"
                                      "... reading the serial flash memory (address=0x02fff0, size=65600)\n"
                                      "... reading the serial flash memory --- done\n"
                                      "... writing the serial flash memory --- done\n"
                                      "... ending sfm access\n"))
        << written.out;

    const auto read = device.run({"read", "0x2fff0", "65600", "out.bin"});
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_TRUE(test_support::same_bytes(read_file(device.file("out.bin")), bytes_of(data, 0, 65600)));

    auto expected = image;
    // The expected image is the original with the written bytes spliced in. Everything else in the
    // three touched sectors must have survived their erases.
    std::copy(data.begin(), data.begin() + 65600, expected.begin() + 0x2fff0);
    EXPECT_TRUE(test_support::same_bytes(device.read_image(), expected));
}

TEST(flash_write_refusals, a_missing_input_file_sends_no_flash_command)
{
    e2e::sim_device device;
    const auto image = e2e::sim_device::pattern();
    device.write_image(image);
    e2e::sim_options options;
    options.trace = device.file("trace.txt");
    // A trace file lets the test count the flash commands actually sent.
    const auto result = device.run({"write", "0x10000", "16", "missing.bin"}, options);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) + ": [bs_sfm_write_file] !!! ERROR: failed to open missing.bin\n");
    // Output stops right after the identification line: no erase or program was started.
    EXPECT_TRUE(result.out.ends_with("... sfm esig=0x14\n... flash M25P80, 1 MiB (0x202014)\n")) << result.out;
    const auto commands = flash_commands(read_file(options.trace));
    ASSERT_EQ(commands.size(), 2u);  // the signature and the identification only
    // The opcodes are matched anywhere in each line's text.
    EXPECT_NE(commands[0].find("0xab"), std::string::npos) << commands[0];
    EXPECT_NE(commands[1].find("0x9f"), std::string::npos) << commands[1];
    EXPECT_TRUE(test_support::same_bytes(device.read_image(), image));
}

TEST(flash_write_refusals, a_short_input_file_erases_nothing_and_leaves_flash_access_open)
{
    e2e::sim_device device;
    const auto image = e2e::sim_device::pattern();
    device.write_image(image);
    // 15 bytes for a byte_count of 16, which is one byte short.
    write_file(device.file("short.bin"), std::string(15, 'x'));
    e2e::sim_options options;
    options.trace = device.file("trace.txt");
    const auto result = device.run({"write", "0x10000", "16", "short.bin"}, options);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              std::string(EPDTOOL_SIM) + ": [bs_sfm_write_file] !!! ERROR: data read error from short.bin\n");
    // The sfm access start is printed and nothing follows the identification line, not even an
    // ending of flash access.
    EXPECT_TRUE(result.out.ends_with("... starting sfm access\n... sfm esig=0x14\n... flash M25P80, 1 MiB (0x202014)\n")) << result.out;
    const std::string trace = read_file(options.trace);
    EXPECT_EQ(flash_commands(trace).size(), 2u);  // signature, identification
    // The SPI control was never restored: its last write is still the enable.
    const auto last = trace.rfind("wr 0x0204 = ");
    ASSERT_NE(last, std::string::npos);
    // 18 characters is "wr 0x0204 = " plus a four-digit value, so this pins 0x0019 as the value of
    // the last write to that register.
    EXPECT_EQ(trace.substr(last, 18), "wr 0x0204 = 0x0019");
    EXPECT_TRUE(test_support::same_bytes(device.read_image(), image));
}

// Failing parts that a real chip would be: the write goes through, and only
// the read-back shows it.
struct verify_case {
    const char *name;
    std::uint8_t flash_fill;
    std::string file;
    const char *faults;
    const char *address;
    const char *mismatch_line;
    friend void PrintTo(const verify_case &c, std::ostream *os) { *os << c.name; }
};

class verify_failures : public ::testing::TestWithParam<verify_case> {};

TEST_P(verify_failures, end_with_one_mismatch_line_and_the_verify_error)
{
    const verify_case &c = GetParam();
    e2e::sim_device device;
    device.write_image(std::vector<std::uint8_t>(1u << 20, c.flash_fill));
    write_file(device.file("in.bin"), c.file);
    e2e::sim_options options;
    options.faults = c.faults;
    // The byte_count argument is the file's own size, so the whole file is written.
    const auto result = device.run({"write", c.address, std::to_string(c.file.size()), "in.bin"}, options);

    EXPECT_EQ(result.status, 1);
    // The mismatch line must be the last output line after the read-back, so only one differing
    // byte is reported even when several differ.
    EXPECT_TRUE(result.out.ends_with(std::string("... reading the serial flash memory --- done\n") + c.mismatch_line))
        << result.out;
    EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) +
                              ": [bs_sfm_write] !!! ERROR: failed to verify the flash memory write data\n");
}

INSTANTIATE_TEST_SUITE_P(
    table, verify_failures,
    ::testing::Values(verify_case{"stuck_byte_at_index_5", 0xFF, std::string(64, '\0'), "flash-stuck=0x10005",
                                  "0x10000", "+++++++++++++++ rd[5]=0xff  data[5]=0x00\n"},
                      verify_case{"stuck_last_byte", 0xFF, std::string(64, '\0'), "flash-stuck=0x1003f",
                                  "0x10000", "+++++++++++++++ rd[63]=0xff  data[63]=0x00\n"},
                      verify_case{"worn_flash_that_will_not_erase", 0x00, std::string(8, '\xff'), "flash-no-erase",
                                  "0x40000", "+++++++++++++++ rd[0]=0x00  data[0]=0xff\n"}),
    [](const auto &test) { return std::string(test.param.name); });

// The range is read whole before the output is opened; an output that
// cannot be opened is reported with the kernel's reason, flash access ended.
TEST(flash_read_refusals, an_output_that_cannot_be_opened_is_reported_with_flash_access_ended)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    e2e::sim_options options;
    options.trace = device.file("trace.txt");
    // The parent directory does not exist, so the open fails with ENOENT, whose strerror text is
    // part of the expected message.
    const auto result = device.run({"read", "0", "16", "no/such/dir/out.bin"}, options);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) +
                              ": [bs_sfm_read_file] !!! ERROR: failed to open no/such/dir/out.bin: No such file or "
                              "directory\n");
    const std::string trace = read_file(options.trace);
    // A 0x03 read in the trace shows the range was read before the open failed.
    const auto read = trace.find("flash 0x03 read");
    ASSERT_NE(read, std::string::npos) << trace;
    // Searching from the read's position counts only a 0x0204 write that comes after that read.
    EXPECT_NE(trace.find("wr 0x0204 = ", read), std::string::npos) << trace.substr(read);
}

TEST(flash_read_refusals, a_full_disk_is_reported_not_taken_for_a_good_dump)
{
    // /dev/full accepts the open but fails writes with ENOSPC. The test is skipped where that
    // device does not exist.
    if (!test_support::file_exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    const auto result = device.run({"read", "0", "4096", "/dev/full"});

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, std::string(EPDTOOL_SIM) +
                              ": [bs_sfm_read_file] !!! ERROR: failed to write /dev/full: No space left on device\n");
    // On this error path the output must not contain the line that ends flash access.
    EXPECT_EQ(result.out.find("... ending sfm access"), std::string::npos);
}

} // namespace
