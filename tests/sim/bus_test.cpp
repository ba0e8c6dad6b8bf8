/*
 * Tests of the simulated host bus: register reset values and what a reset pulse restores, how
 * counters, the simulated clock and the event log follow each register access, the GPIO lines'
 * start levels and latch, the HRDY delay after a command, and the PLL lock sequence. Each test
 * edits test_config() and passes it to start() before using bus(), except the GPIO test, which
 * calls sim::reset and reaches the pins through the mapped registers alone.
 */
#include "sim_fixture.h"

#include "platform.h"

using namespace sim_test;

namespace {

// Adds nothing to sim_fixture; the tests use its start, bus and test_config as they stand.
class sim_bus : public sim_fixture {};

TEST_F(sim_bus, registers_start_at_reset_values_and_come_back_after_reset)
{
    sim::config cfg = test_config();
    cfg.product = 0x47;
    start(cfg);
    host_bus &b = bus();
    EXPECT_EQ(b.rd(reg::PRODUCT_CODE), 0x0047);
    EXPECT_EQ(b.rd(reg::SCRATCH_0), 0x0123);
    EXPECT_EQ(b.rd(reg::SCRATCH_1), 0x4567);
    EXPECT_EQ(b.rd(reg::POWER_SAVE), 0x0000);
    EXPECT_EQ(b.rd(reg::SPI_CONTROL), 0x0000);
    EXPECT_EQ(b.rd(reg::SPI_CHIP_SELECT), 0x0000);
    EXPECT_EQ(b.rd(reg::I2C_STATUS), 0x0000);

    b.wr(reg::SCRATCH_0, 0xFEDC);
    b.wr(reg::SCRATCH_1, 0xBA98);
    // SPI_CONTROL is written but not read back here; the checks after the reset pulse show it
    // returns to 0x0000.
    b.wr(reg::SPI_CONTROL, 0x0019);
    b.wr(reg::PANEL_POWER, 0x1F1F);
    EXPECT_EQ(b.rd(reg::SCRATCH_0), 0xFEDC);
    EXPECT_EQ(b.rd(reg::SCRATCH_1), 0xBA98);
    EXPECT_EQ(b.rd(reg::PANEL_POWER), 0x1F1F);

    b.pulse_reset();
    EXPECT_EQ(b.rd(reg::SCRATCH_0), 0x0123);
    EXPECT_EQ(b.rd(reg::SCRATCH_1), 0x4567);
    EXPECT_EQ(b.rd(reg::SPI_CONTROL), 0x0000);
    EXPECT_EQ(b.rd(reg::PANEL_POWER), 0x0000);
}

TEST_F(sim_bus, counters_clock_and_events_follow_the_traffic)
{
    sim::config cfg = test_config();
    cfg.record = true;
    start(cfg);
    // Clearing the event log and taking a stats snapshot first makes every check below a delta,
    // and puts this test's first GPIO write at log index 0.
    sim::clear_events();
    sim::counters before = sim::stats();
    std::uint64_t t0 = sim::now_ns();

    bus().wr(reg::SCRATCH_0, 0x1234);
    EXPECT_EQ(bus().rd(reg::SCRATCH_0), 0x1234);
    platform::sleep_seconds(2);

    const sim::counters &c = sim::stats();
    EXPECT_EQ(c.reg_writes - before.reg_writes, 1u);
    EXPECT_EQ(c.reg_reads - before.reg_reads, 1u);
    EXPECT_EQ(c.host_commands[0] - before.host_commands[0], 1u);
    EXPECT_EQ(c.host_commands[1] - before.host_commands[1], 1u);
    EXPECT_EQ(c.port_stores - before.port_stores, 5u);  // 2 commands, 2 numbers, 1 value
    EXPECT_EQ(c.port_loads - before.port_loads, 1u);
    EXPECT_EQ(c.gpio_writes - before.gpio_writes, 4u);  // HDC clear and set per command
    EXPECT_EQ(c.sleeps - before.sleeps, 1u);
    std::uint64_t accesses = c.bus_accesses() - before.bus_accesses();
    // The simulated clock advances only by a fixed cost per bus access plus the sleep, whose 2 s
    // count as 2000000000 ns; the traffic above makes 13 accesses in all.
    EXPECT_EQ(sim::now_ns() - t0, accesses * sim::BUS_ACCESS_NS + 2000000000u);
    // The platform clock must agree with the simulated one truncated to milliseconds.
    EXPECT_EQ(platform::clock_ms(), sim::now_ns() / 1000000u);

    std::vector<sim::event_kind> kinds;
    for (const sim::event &e : sim::events())
        kinds.push_back(e.kind);
    using k = sim::event_kind;
    // Each register command is an HDC clear, the command store, an HDC set and the register number
    // store; a write adds the value store and reg_write, a read adds the port load and reg_read;
    // the sleep comes last.
    std::vector<k> expected{k::gpio_write, k::port_store, k::gpio_write, k::port_store, k::port_store, k::reg_write,
                            k::gpio_write, k::port_store, k::gpio_write, k::port_store, k::port_load, k::reg_read,
                            k::sleep};
    EXPECT_EQ(kinds, expected);
    const auto &log = sim::events();
    EXPECT_EQ(log[0].a, sim::gpio_reg::CLEAR);                                 // clear register
    EXPECT_EQ(log[0].b, 1u << HDC_PIN);
    EXPECT_EQ(log[1].a, sim::HOST_CMD_WRITE_REG);                                 // command with HDC low
    EXPECT_EQ(log[1].b, 0u);
    EXPECT_EQ(log[3].b, 1u);                                    // register number with HDC high
    EXPECT_EQ(log[5].a, reg::SCRATCH_0);
    EXPECT_EQ(log[5].b, 0x1234u);
    EXPECT_EQ(log[11].b, 0x1234u);
    // The sleep event records its length in seconds.
    EXPECT_EQ(log[12].a, 2u);
}

TEST_F(sim_bus, gpio_lines_start_pulled_high_and_follow_the_latch)
{
    sim::reset(test_config());
    int fd = platform::open_mem();
    ASSERT_GE(fd, 0);
    void *gpio = platform::map_phys(fd, sim::GPIO2_PHYS_BASE, sim::MAP_SIZE);
    auto *g = static_cast<volatile char *>(gpio);
    std::uint32_t direction = platform::read32(g + sim::gpio_reg::DIRECTION);
    // The reset, HDC and HRDY pins start as inputs, while other bits of the direction register are
    // already set.
    EXPECT_EQ(direction & (1u << RESET_PIN | 1u << HDC_PIN | 1u << HRDY_PIN), 0u);
    EXPECT_NE(direction, 0u);  // unrelated outputs already configured
    std::uint32_t lines = 1u << RESET_PIN | 1u << HDC_PIN | 1u << HRDY_PIN;
    EXPECT_EQ(platform::read32(g + sim::gpio_reg::LEVEL) & lines, lines);

    platform::write32(g + sim::gpio_reg::DIRECTION, direction | 1u << RESET_PIN | 1u << HDC_PIN);
    EXPECT_EQ(platform::read32(g + sim::gpio_reg::LEVEL) & lines, lines);  // making them outputs changes nothing
    platform::write32(g + sim::gpio_reg::CLEAR, 1u << HDC_PIN);
    EXPECT_EQ(platform::read32(g + sim::gpio_reg::LEVEL) & lines, 1u << RESET_PIN | 1u << HRDY_PIN);
    platform::write32(g + sim::gpio_reg::CLEAR, 1u << RESET_PIN);
    // Holding the chip in reset also pulls HRDY low, so all three lines read 0.
    EXPECT_EQ(platform::read32(g + sim::gpio_reg::LEVEL) & lines, 0u);  // HRDY low while in reset
    platform::write32(g + sim::gpio_reg::SET, 1u << RESET_PIN | 1u << HDC_PIN);
    EXPECT_EQ(platform::read32(g + sim::gpio_reg::LEVEL) & lines, lines);

    EXPECT_EQ(platform::unmap(gpio, sim::MAP_SIZE), 0);
    // A second unmap of the same mapping fails with EINVAL.
    EXPECT_EQ(platform::unmap(gpio, sim::MAP_SIZE), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(platform::close_fd(fd), 0);
}

TEST_F(sim_bus, hrdy_stays_low_for_the_configured_samples_after_each_command)
{
    sim::config cfg = test_config();
    // With a delay of 3, the first three level samples after the command store see HRDY low and
    // the fourth sees it high, as the expected vector shows.
    cfg.hrdy_delay = 3;
    start(cfg);
    host_bus &b = bus();
    b.clear(HDC_PIN);
    platform::write16(b.port(), sim::HOST_CMD_READ_REG);
    std::vector<unsigned> seen;
    for (int i = 0; i < 5; ++i)
        seen.push_back(b.levels() >> HRDY_PIN & 1);
    EXPECT_EQ(seen, (std::vector<unsigned>{0, 0, 0, 1, 1}));
    b.set(HDC_PIN);
    platform::write16(b.port(), reg::PRODUCT_CODE);
    // With no product set in cfg, the product code reads 0x004D.
    EXPECT_EQ(platform::read16(b.port()), 0x004D);

    // The driver's own sequence waits the delay out on every command.
    EXPECT_EQ(b.rd(reg::SCRATCH_0), 0x0123);
}

TEST_F(sim_bus, pll_locks_only_after_the_full_set_up_and_the_settling_reads)
{
    sim::config cfg = test_config();
    cfg.pll_reads = 2;
    start(cfg);
    host_bus &b = bus();
    b.wr(reg::POWER_SAVE, 0);
    b.wr(reg::PLL_SETUP_0, 0x0003);
    b.wr(reg::PLL_SETUP_1, 0x5949);
    b.wr(reg::PLL_SETUP_2, 0x0040);
    // These reads come before the last set-up write, so they must not count toward settling.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b.rd(reg::PLL_STATUS), 0) << "locked before the last set-up write";
    b.wr(reg::PLL_SETUP_3, 0x0000);
    // With pll_reads at 2, two status reads still find it unlocked; the POWER_SAVE read after them
    // shows 0x0000, and the next status read finds it locked.
    EXPECT_EQ(b.rd(reg::PLL_STATUS) & sim::PLL_LOCKED, 0);
    EXPECT_EQ(b.rd(reg::PLL_STATUS) & sim::PLL_LOCKED, 0);
    EXPECT_EQ(b.rd(reg::POWER_SAVE), 0x0000);
    EXPECT_EQ(b.rd(reg::PLL_STATUS) & sim::PLL_LOCKED, 1);
    EXPECT_EQ(b.rd(reg::PLL_STATUS) & sim::PLL_LOCKED, 1);

    // Lock sets power-save bits; a read-modify-write clearing bit 0 keeps the rest.
    EXPECT_EQ(b.rd(reg::POWER_SAVE), 0x0301);
    b.wr(reg::POWER_SAVE, b.rd(reg::POWER_SAVE) & ~1u);
    EXPECT_EQ(b.rd(reg::POWER_SAVE), 0x0300);

    // A wrong set-up value after a reset keeps the PLL from locking.
    b.pulse_reset();
    b.wr(reg::PLL_SETUP_0, 0x0003);
    // Unlike the 0x5949 used before the reset, this value keeps the PLL from locking, however many
    // status reads follow.
    b.wr(reg::PLL_SETUP_1, 0x1234);
    b.wr(reg::PLL_SETUP_2, 0x0040);
    b.wr(reg::PLL_SETUP_3, 0x0000);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(b.rd(reg::PLL_STATUS) & sim::PLL_LOCKED, 0);
}

} // namespace
