// The controller bring-up: its printed steps, the PLL set-up and the state
// it leaves the SPI master in.
#include <gtest/gtest.h>

#include "bring_up.h"
#include "epd_chip.h"
#include "sim_fixture.h"

namespace {

using kind = sim::event_kind;

// Drives bring_up() against the controller model, resetting the model for each test with a
// configuration lambda and then checking three things: what bring_up printed, the events the model
// recorded and the registers it left set. The first test compares the full printed text and the
// final SPI and clock registers. The second filters the event log for the PLL set-up writes and
// the status reads. The third injects a self-test fault. The last runs in a child process to show
// that a PLL that never locks ends the tool with status 1.
class bring_up_test : public driver_fixture {};

TEST_F(bring_up_test, prints_every_step_and_leaves_the_flash_interface_enabled)
{
    // Product code 0x47 is the value the expected REG[0x002] line below prints.
    reset([](sim::config &c) { c.product = 0x47; });
    testing::internal::CaptureStdout();
    bring_up();
    const std::string out = testing::internal::GetCapturedStdout();

    std::string expected;
    // The countdown prints from 10 down to 1, one line per step.
    for (int n = 10; n >= 1; --n)
        expected += "[init] Sleeping for " + std::to_string(n) + "....\n";
    expected += "[init_pll] ... About to do first Write\n"
                "[init_pll] ... Completed first Write\n"
                "[init_pll] ... PLL Clock is stable\n"
                "[init_pll] ... Power Savings Mode Disabled\n";
    // The revision and config values are read back from the model, so only the product code is
    // fixed by this test.
    char regs[512];
    std::snprintf(regs, sizeof regs,
                  "[test_regs] ... REG[0x000] = 0x%04x\n"
                  "[test_regs] ... REG[0x002] = 0x0047\n"
                  "[test_regs] ... REG[0x004] = 0x%04x\n",
                  sim::peek_reg(reg::REVISION), sim::peek_reg(reg::CONFIG));
    expected += regs;
    EXPECT_EQ(out, expected);

    EXPECT_EQ(sim::peek_reg(reg::SPI_CONTROL), 0x0019);
    EXPECT_EQ(sim::peek_reg(reg::SPI_CHIP_SELECT), 1);
    EXPECT_EQ(sim::peek_reg(reg::CLOCK_SETUP), 0x0203);
    // 1 s + 1 s reset + 10 s countdown + 3 s PLL steps.
    EXPECT_GE(sim::now_ns(), 15'000'000'000u);
    EXPECT_EQ(events_of(kind::sleep).size(), 15u);
}

TEST_F(bring_up_test, writes_the_pll_setup_in_order_and_keeps_the_other_power_save_bits)
{
    reset([](sim::config &c) { c.pll_reads = 0; });
    testing::internal::CaptureStdout();
    bring_up();
    // Output is captured only to keep it off the test log, and then discarded.
    testing::internal::GetCapturedStdout();

    std::vector<std::pair<std::uint32_t, std::uint32_t>> setup;
    int pll_status_reads = 0;
    for (const auto &e : sim::events()) {
        // Set-up writes are kept in recorded order, so the comparison below checks their order as
        // well as their values.
        if (e.kind == kind::reg_write && e.a >= reg::PLL_SETUP_0 && e.a <= reg::PLL_SETUP_3)
            setup.emplace_back(e.a, e.b);
        if (e.kind == kind::reg_read && e.a == reg::PLL_STATUS)
            ++pll_status_reads;
    }
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected{
        {0x0010, 0x0003}, {0x0012, 0x5949}, {0x0014, 0x0040}, {0x0016, 0x0000}};
    EXPECT_EQ(setup, expected);
    EXPECT_EQ(pll_status_reads, 2);  // stable on the first look: one register read, two transactions
    // The controller set bits 0, 8 and 9 at lock; only bit 0 is cleared.
    EXPECT_EQ(sim::peek_reg(reg::POWER_SAVE), 0x0300);
}

TEST_F(bring_up_test, reports_scratch_registers_that_do_not_hold_their_reset_values)
{
    reset([](sim::config &c) { c.fault.selftest = true; });
    testing::internal::CaptureStdout();
    bring_up();
    const std::string out = testing::internal::GetCapturedStdout();
    // Both lines must appear together and in this order somewhere in the output, and the whole
    // output is shown on failure.
    EXPECT_NE(out.find("[test_regs] ... Reg_304 Not 0x0123.  It is 0x0\n"
                       "[test_regs] ... Reg_30A Not 0x4567.  It is 0x0\n"),
              std::string::npos)
        << out;
}

TEST_F(bring_up_test, a_pll_that_never_locks_ends_the_tool_after_the_time_limit)
{
    // EXPECT_EXIT runs the block in a child process, so the tool's exit ends only that child, and
    // limit_processor_time bounds how long that child may run.
    EXPECT_EXIT(
        {
            limit_processor_time();
            reset([](sim::config &c) {
                c.record = false;
                c.fault.pll_stuck = true;
            });
            bring_up();
        },
        ::testing::ExitedWithCode(1),
        "\\[init_pll\\] !!! ERROR: timed out after 5000 ms waiting for the PLL to report stable");
}

} // namespace
