// Each injected hardware fault, on a whole "wipe_zel_sector" run: the tool
// ends as documented, never hangs, and leaves the rest of the flash alone.
#include <gtest/gtest.h>

#include <csignal>

#include "byte_diff.h"
#include "e2e_support.h"

namespace {

// One row of the fault table. `faults` is the text handed to sim_options::faults, `status` the
// exit status the run must end with, and `sector_erased` says whether the 64 KiB at 0x70000 must
// read as erased afterwards; otherwise the whole image must be exactly as written before the run.
struct fault_case {
    const char *name;
    const char *faults;
    int status;
    std::string out_contains;  // a piece of standard output ("" = no output at all)
    std::string err_contains;  // a piece of standard error ("" = nothing on it)
    bool sector_erased;
    // Lets gtest name a failing parameter by its case name rather than printing the struct's raw
    // bytes.
    friend void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }
};

class injected_faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(injected_faults, end_the_run_as_documented)
{
    const fault_case &c = GetParam();
    e2e::sim_device device;
    // The image written before the run is both the starting contents and, for cases that leave the
    // sector alone, the exact expected end state.
    const auto before = e2e::sim_device::pattern();
    device.write_image(before);
    e2e::sim_options options;
    options.faults = c.faults;
    const auto result = device.run({"wipe_zel_sector"}, options);

    EXPECT_EQ(result.status, c.status) << result.err;
    // An empty expected piece means the stream must be empty, because searching for "" would match
    // any output at all.
    if (c.out_contains.empty())
        EXPECT_EQ(result.out, "");
    else
        EXPECT_NE(result.out.find(c.out_contains), std::string::npos) << result.out;
    if (c.err_contains.empty())
        EXPECT_EQ(result.err, "");
    else
        EXPECT_NE(result.err.find(c.err_contains), std::string::npos) << result.err;

    // For an erased sector the expected image is `before` with the 0x10000 bytes from 0x70000 set
    // to 0xFF, the erased state of NOR flash. Every byte outside that sector must still match.
    EXPECT_TRUE(test_support::same_bytes(device.read_image(), c.sector_erased ? e2e::filled(before, 0x70000, 0x10000, 0xFF) : before));
}

// Expected status of a run ended by SIGABRT, encoded as 128 plus the signal number; the assertion
// failures listed below abort the tool.
constexpr int ABORTED = 128 + SIGABRT;

// A failed mapping as the tool prints it: all bits set, as wide as a pointer.
std::string failed_map()
{
    char text[32];
    // Widening uintptr_t(-1) to uintmax_t keeps the all-ones pattern, for example
    // 0xffffffffffffffff with 64-bit pointers. This matches the (void *) -1 that a failed mmap
    // returns.
    std::snprintf(text, sizeof text, "0x%jx", static_cast<std::uintmax_t>(std::uintptr_t(-1)));
    return text;
}

// The two unmap cases abort only after the erase has completed, so their sector is erased.
// flash_busy times out and still expects the sector erased, spi_busy and pll_stuck expect it
// untouched, and hrdy_stuck and selftest end with status 0. The final lambda names each instance
// after its case, so names must be letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    table, injected_faults,
    ::testing::Values(
        fault_case{"no_mem", "no-mem", ABORTED, "",
                   "epdtool-sim: epd_chip.cpp:75: void bs_chip::do_mmap(): Assertion `_ep_fd >= 0' failed.\n",
                   false},
        fault_case{"ep_map", "ep-map", ABORTED, "open_gpio: _ep_map      = " + failed_map() + "\n",
                   "_ep_map errno: Invalid argument\nepdtool-sim: epd_chip.cpp:102: void bs_chip::do_mmap(): "
                   "Assertion `_ep_map != (void *) -1' failed.\n",
                   false},
        fault_case{"gpio_map", "gpio-map", ABORTED, "         : _gpio2_map   = " + failed_map() + "\n",
                   "_gpio2_map errno: Invalid argument\nepdtool-sim: epd_chip.cpp:103: void bs_chip::do_mmap(): "
                   "Assertion `_gpio2_map != (void *) -1' failed.\n",
                   false},
        fault_case{"ep_unmap", "ep-unmap", ABORTED, "... erase complete....\n",
                   "epdtool-sim: epd_chip.cpp:137: void bs_chip::undo_mmap(): "
                   "Assertion `munmap( _ep_map, MAP_SIZE ) == 0' failed.\n",
                   true},
        fault_case{"gpio_unmap", "gpio-unmap", ABORTED, "... erase complete....\n",
                   "epdtool-sim: epd_chip.cpp:138: void bs_chip::undo_mmap(): "
                   "Assertion `munmap( _gpio2_map, MAP_SIZE ) == 0' failed.\n",
                   true},
        fault_case{"hrdy_stuck", "hrdy-stuck", 0, "... erase complete....\n", "", true},
        fault_case{"pll_stuck", "pll-stuck", 1, "[init_pll] ... Completed first Write\n",
                   "[init_pll] !!! ERROR: timed out after 5000 ms waiting for the PLL to report stable\n", false},
        fault_case{"selftest", "selftest", 0,
                   "[test_regs] ... Reg_304 Not 0x0123.  It is 0x0\n[test_regs] ... Reg_30A Not 0x4567.  It is 0x0\n"
                   "... done with init\n",
                   "", true},
        fault_case{"spi_busy", "spi-busy", 1, "... erasing sector (0x070000)\n",
                   "[bs_sfm_put_byte] !!! ERROR: timed out after 1000 ms waiting for the SPI transfer\n", false},
        fault_case{"flash_busy", "flash-busy", 1, "... erasing sector (0x070000)\n",
                   "[bs_sfm_erase_sector] !!! ERROR: timed out after 20000 ms waiting for the flash to finish\n",
                   true}),
    [](const auto &test) { return std::string(test.param.name); });

// Pins the whole standard output of the ep-map run: the two descriptor lines and both address
// lines, with the gpio2 line still showing its good mapping.
TEST(injected_faults_output, stops_printing_where_the_mapping_failed)
{
    e2e::sim_device device;
    e2e::sim_options options;
    options.faults = "ep-map";
    const auto result = device.run({"wipe_zel_sector"}, options);
    // The descriptor lines and both address lines, nothing after them.
    EXPECT_EQ(result.out, "open_gpio: _ep_fd = 0x3, ep_pgoff = -2147483648 (0x80000000)\n"
                          "         : _gpio2_fd = 0x4, gpio2_pgoff = -738095104 (0xd4019000)\n"
                          "open_gpio: _ep_map      = " + failed_map() + "\n"
                          "         : _gpio2_map   = 0xd4019000\n");
}

} // namespace
