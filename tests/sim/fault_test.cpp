// Injected faults change exactly what they name.
#include "sim_fixture.h"

#include "platform.h"

#include <cerrno>
#include <sys/mman.h>

using namespace sim_test;

namespace {

class sim_fault : public sim_fixture {};

// Applies one fault setter to the test configuration; the captureless lambdas passed in convert to
// this function pointer.
sim::config with(void (*fault)(sim::faults &))
{
    sim::config cfg = test_config();
    fault(cfg.fault);
    return cfg;
}

TEST_F(sim_fault, no_mem_and_failing_mappings)
{
    sim::reset(with([](sim::faults &f) { f.no_mem = true; }));
    // errno is zeroed first so that the check below sees only the value set by open_mem.
    errno = 0;
    EXPECT_EQ(platform::open_mem(), -1);
    EXPECT_EQ(errno, EACCES);

    for (bool controller : {true, false}) {
        // The unary + turns each lambda into a function pointer, so both arms of the conditional
        // have the same type.
        sim::reset(with(controller ? +[](sim::faults &f) { f.ep_map = true; } : +[](sim::faults &f) { f.gpio_map = true; }));
        int fd = platform::open_mem();
        ASSERT_GE(fd, 0);
        // With one window's mapping fault set, mapping that base fails with EINVAL while the other
        // window still maps, at an address equal to its physical base.
        std::uint32_t failing = controller ? sim::EP_PHYS_BASE : sim::GPIO2_PHYS_BASE;
        std::uint32_t working = controller ? sim::GPIO2_PHYS_BASE : sim::EP_PHYS_BASE;
        errno = 0;
        EXPECT_EQ(platform::map_phys(fd, failing, sim::MAP_SIZE), MAP_FAILED);
        EXPECT_EQ(errno, EINVAL);
        void *map = platform::map_phys(fd, working, sim::MAP_SIZE);
        EXPECT_EQ(map, reinterpret_cast<void *>(static_cast<std::uintptr_t>(working)));
        EXPECT_EQ(platform::unmap(map, sim::MAP_SIZE), 0);
        EXPECT_EQ(platform::close_fd(fd), 0);
    }
}

TEST_F(sim_fault, hrdy_stuck_low_but_the_controller_answers)
{
    sim::config cfg = with([](sim::faults &f) { f.hrdy_stuck = true; });
    // A delay of 5 samples would normally be short; the stuck fault must win, so wait_hrdy gives
    // up at its cap of 10001 samples.
    cfg.hrdy_delay = 5;
    start(cfg);
    host_bus &b = bus();
    EXPECT_EQ(b.wait_hrdy(), 10001u);
    // A read-register command sent by hand, without command()'s waits, which would each run to the
    // cap.
    b.clear(HDC_PIN);
    platform::write16(b.port(), sim::HOST_CMD_READ_REG);
    b.set(HDC_PIN);
    platform::write16(b.port(), reg::PRODUCT_CODE);  // no wait: the chip is ready, only the line is broken
    // 0x004D is the default product code.
    EXPECT_EQ(platform::read16(b.port()), 0x004D);
    EXPECT_EQ(b.rd(reg::SCRATCH_0), 0x0123);
    // HRDY is still low after all these transactions.
    EXPECT_EQ(b.levels() >> HRDY_PIN & 1, 0u);
}

TEST_F(sim_fault, pll_stuck_never_locks)
{
    start(with([](sim::faults &f) { f.pll_stuck = true; }));
    host_bus &b = bus();
    // The same PLL setup values as bring_up writes.
    b.wr(reg::PLL_SETUP_0, 0x0003);
    b.wr(reg::PLL_SETUP_1, 0x5949);
    b.wr(reg::PLL_SETUP_2, 0x0040);
    b.wr(reg::PLL_SETUP_3, 0x0000);
    // Fifty reads without lock count as never locking.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(b.rd(reg::PLL_STATUS) & sim::PLL_LOCKED, 0);
}

TEST_F(sim_fault, selftest_scratch_reads_zero)
{
    start(with([](sim::faults &f) { f.selftest = true; }));
    EXPECT_EQ(bus().rd(reg::SCRATCH_0), 0);
    bus().wr(reg::SCRATCH_1, 0x4567);
    // With the selftest fault, writes to scratch registers are not kept either.
    EXPECT_EQ(bus().rd(reg::SCRATCH_1), 0);
}

TEST_F(sim_fault, busy_bits_that_never_clear)
{
    start_ready(with([](sim::faults &f) { f.spi_busy = true; }));
    bus().select();
    bus().wr(reg::SPI_WRITE_DATA, 0x0105);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(bus().rd(reg::SPI_STATUS), sim::SPI_BUSY);

    start(with([](sim::faults &f) { f.i2c_busy = true; }));
    bus().wr(reg::I2C_DATA, 0x90);
    bus().wr(reg::I2C_COMMAND, sim::i2c_cmd::START);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(bus().rd(reg::I2C_STATUS) & sim::I2C_BUSY, 1);

    // After a sector erase at address 0, status bit 0 (WIP) must stay set.
    start_ready(with([](sim::faults &f) { f.flash_busy = true; }));
    bus().write_enable();
    bus().select();
    bus().put(sim::flash_op::SECTOR_ERASE);
    bus().put(0);
    bus().put(0);
    bus().put(0);
    bus().deselect();
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(bus().status() & 1, 1);
}

TEST_F(sim_fault, flash_no_erase_keeps_data_and_programs_and)
{
    start_ready(with([](sim::faults &f) { f.flash_no_erase = true; }));
    auto flash = sim::flash();
    flash[0x10000] = 0xF0;
    flash[0x1FFFF] = 0x00;
    bus().erase(0x10000);
    EXPECT_EQ(flash[0x10000], 0xF0);
    EXPECT_EQ(flash[0x1FFFF], 0x00);
    EXPECT_EQ(bus().status(), 0x00);  // the erase went through its busy time and cleared WEL
    const std::uint8_t data[] = {0x3C};
    bus().program(0x10000, data);  // would need an erase; silently ANDs
    // No erase happened, so programming ANDs: 0xF0 & 0x3C is 0x30.
    EXPECT_EQ(flash[0x10000], 0x30);
}

TEST_F(sim_fault, flash_stuck_bytes_keep_their_bits)
{
    sim::config cfg = test_config();
    cfg.fault.flash_stuck = {0x000101, 0x100203};  // the second wraps to 0x000203 on 1 MiB
    start_ready(cfg);
    const std::uint8_t data[] = {0x00, 0x00, 0x00};
    // Three zeros from 0x100 cover the stuck byte 0x101, and three from 0x202 cover 0x203.
    bus().program(0x000100, data);
    bus().program(0x000202, data);
    auto flash = sim::flash();
    EXPECT_EQ(flash[0x000100], 0x00);
    EXPECT_EQ(flash[0x000101], 0xFF);
    EXPECT_EQ(flash[0x000102], 0x00);
    EXPECT_EQ(flash[0x000203], 0xFF);
    // Programming over the stuck byte again passes the missing-erase check there.
    flash[0x000101] = 0x00;
    const std::uint8_t ones[] = {0xFF};
    bus().program(0x000101, ones);
    // 0xFF clears no bits, so the byte stays 0x00 without the stuck byte being refused as
    // unerased.
    EXPECT_EQ(flash[0x000101], 0x00);
}

} // namespace
