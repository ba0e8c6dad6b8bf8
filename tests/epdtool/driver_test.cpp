// The host-bus driver against the controller model: command framing, the
// HDC and HRDY handshake, the double read.
#include <gtest/gtest.h>

#include "epd_chip.h"
#include "sim_fixture.h"

namespace {

using kind = sim::event_kind;

// Calls the host-bus methods of the program-wide chip object directly and checks what the
// controller model recorded. The checks cover each port store paired with the HDC level at that
// moment, bus and GPIO counters taken before and after, sleeps, and GPIO writes. store and
// port_stores reduce the event log to that value-and-HDC sequence. Faults and delays set through
// reset show how the HRDY wait behaves when the controller is slow or never ready. Two tests run
// the register self-test, and one of them runs in a child process that aborts.
struct store {
    std::uint32_t value;
    std::uint32_t hdc;
    bool operator==(const store &) const = default;
};

std::vector<store> port_stores()
{
    std::vector<store> stores;
    for (const auto &e : sim::events())
        if (e.kind == kind::port_store)
            stores.push_back({e.a, e.b});
    return stores;
}

class driver : public driver_fixture {};

TEST_F(driver, register_write_holds_hdc_low_for_the_command_only)
{
    const auto before = sim::stats().bus_accesses();
    chip.wr_reg(reg::PANEL_POWER, 0x1F1F);

    // The command word goes out with HDC low; the register address and the value follow with HDC
    // high.
    const std::vector<store> expected{{0x11, 0}, {reg::PANEL_POWER, 1}, {0x1F1F, 1}};
    EXPECT_EQ(port_stores(), expected);
    EXPECT_EQ(sim::peek_reg(reg::PANEL_POWER), 0x1F1F);
    // Taking counter differences isolates this one write from the fixture's earlier traffic.
    EXPECT_EQ(sim::stats().bus_accesses() - before, 7u);
}

TEST_F(driver, register_read_issues_the_read_command_twice_and_returns_the_second_value)
{
    reset([](sim::config &c) { c.product = 0x47; });
    const sim::counters before = sim::stats();
    EXPECT_EQ(chip.rd_reg(reg::PRODUCT_CODE), 0x47);

    // The read command and address are sent twice, and the result returned is the value from the
    // second read.
    const std::vector<store> expected{{0x10, 0}, {reg::PRODUCT_CODE, 1}, {0x10, 0}, {reg::PRODUCT_CODE, 1}};
    EXPECT_EQ(port_stores(), expected);
    EXPECT_EQ(sim::stats().host_commands[0] - before.host_commands[0], 2u);
    // One load from the port for each read issued.
    EXPECT_EQ(sim::stats().port_loads - before.port_loads, 2u);
    EXPECT_EQ(sim::stats().bus_accesses() - before.bus_accesses(), 14u);
}

TEST_F(driver, wait_hrdy_returns_at_once_when_the_controller_is_ready)
{
    const auto before = sim::stats().gpio_reads;
    // Returns 1 after a single GPIO sample when HRDY is already high.
    EXPECT_EQ(chip.wait_hrdy(), 1);
    EXPECT_EQ(sim::stats().gpio_reads - before, 1u);
}

TEST_F(driver, wait_hrdy_follows_a_slow_controller)
{
    reset([](sim::config &c) { c.hrdy_delay = 40; });
    const auto before = sim::stats().gpio_reads;
    chip.wr_reg(reg::SCRATCH_0, 0x5A5A);
    // One sample before the command, then 40 low samples and the high one.
    EXPECT_EQ(sim::stats().gpio_reads - before, 1u + 41u);
    EXPECT_EQ(sim::peek_reg(reg::SCRATCH_0), 0x5A5A);
}

TEST_F(driver, stuck_hrdy_costs_10001_samples_per_wait_and_the_transfer_still_completes)
{
    reset([](sim::config &c) { c.fault.hrdy_stuck = true; });
    const auto before = sim::stats().gpio_reads;
    EXPECT_EQ(chip.wait_hrdy(), 0);
    // A stuck HRDY gives up after 10001 samples and returns 0 rather than stopping the program.
    EXPECT_EQ(sim::stats().gpio_reads - before, 10001u);

    sim::clear_events();
    const auto reads_before = sim::stats().gpio_reads;
    chip.wr_reg(reg::SCRATCH_1, 0x1234);
    // A register write waits twice, each wait running its full 10001 samples, yet the value is
    // still stored.
    EXPECT_EQ(sim::stats().gpio_reads - reads_before, 2u * 10001u);
    EXPECT_EQ(sim::peek_reg(reg::SCRATCH_1), 0x1234);
    EXPECT_EQ(chip.rd_reg(reg::SCRATCH_1), 0x1234);
}

TEST_F(driver, reset_pulse_holds_reset_low_for_one_second_and_restores_the_registers)
{
    chip.wr_reg(reg::SCRATCH_0, 0xFFFF);
    const auto t0 = sim::now_ns();
    sim::clear_events();
    chip.pulse_reset();

    const auto sleeps = events_of(kind::sleep);
    ASSERT_EQ(sleeps.size(), 1u);
    // The only sleep lasts 1 s, which matches the time check below.
    EXPECT_EQ(sleeps[0].a, 1u);
    EXPECT_GE(sim::now_ns() - t0, 1'000'000'000u);
    const auto writes = events_of(kind::gpio_write);
    ASSERT_EQ(writes.size(), 2u);
    // Reset is driven low through the clear register and then released through the set register,
    // using the same pin bit.
    EXPECT_EQ(writes[0].a, gpio_reg::CLEAR);
    EXPECT_EQ(writes[0].b, 1u << RESET_PIN);
    EXPECT_EQ(writes[1].a, gpio_reg::SET);
    EXPECT_EQ(writes[1].b, 1u << RESET_PIN);
    // After the pulse the scratch register is back at its reset value, not the 0xFFFF written
    // before.
    EXPECT_EQ(chip.rd_reg(reg::SCRATCH_0), 0x0123);
}

TEST_F(driver, bare_command_leaves_hdc_low)
{
    sim::clear_events();
    chip.send_cmd(0x11);
    const std::vector<store> expected{{0x11, 0}};
    // send_cmd stores only the command word and never raises HDC.
    EXPECT_EQ(port_stores(), expected);
}

TEST_F(driver, register_self_test_passes_on_a_working_controller)
{
    // test_mmap leaves these two values behind in the scratch registers.
    chip.test_mmap();
    EXPECT_EQ(sim::peek_reg(reg::SCRATCH_0), 0xFEDC);
    EXPECT_EQ(sim::peek_reg(reg::SCRATCH_1), 0xBA98);
}

TEST_F(driver, register_self_test_stops_with_the_assertion_report)
{
    // EXPECT_EXIT runs the block in a child process, and the regular expression escapes the
    // parentheses and the dot of the assertion text.
    EXPECT_EXIT(
        {
            reset([](sim::config &c) { c.fault.selftest = true; });
            chip.test_mmap();
        },
        ::testing::KilledBySignal(SIGABRT),
        "epd_chip.cpp:147: void bs_chip::test_mmap\\(\\): Assertion `rd_reg\\( 0x0304 \\) == 0x0123' failed\\.");
}

} // namespace
