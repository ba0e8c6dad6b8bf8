/*
 * Resets the controller through chip and brings up its clock, SPI flash master and register
 * access, printing each step. bring_up pulses reset and counts down. init_pll then writes the
 * power-save and PLL registers, waits for lock and leaves power-save mode. After that come the
 * clock setup, the flash master enable and chip select, and test_regs, which reads identifying and
 * scratch registers. The product code read by that test is kept in a file-scope optional, so
 * brought_up_product_code returns none until a bring-up has reached the test.
 */
#include "bring_up.h"

#include <cstdio>

#include "epd_chip.h"
#include "poll_deadline.h"
#include "stop.h"

namespace {

constexpr int RESET_COUNTDOWN_SECONDS = 10;

void init_pll()
{
    const char *step = __func__;
    std::printf("[%s] ... About to do first Write\n", step);
    stop_sleep(1);
    chip.wr_reg(reg::POWER_SAVE, 0x0000);
    stop_sleep(1);
    std::printf("[%s] ... Completed first Write\n", step);
    stop_sleep(1);

    chip.wr_reg(reg::PLL_SETUP_0, 0x0003);
    chip.wr_reg(reg::PLL_SETUP_1, 0x5949);
    chip.wr_reg(reg::PLL_SETUP_2, 0x0040);
    chip.wr_reg(reg::PLL_SETUP_3, 0x0000);
    // Power-save mode is left only after the PLL reports lock. A lock not seen within
    // PLL_LOCK_LIMIT_MS goes to timeout_report under this step's name.
    if (!wait_reg_bit(reg::PLL_STATUS, PLL_LOCKED, true, PLL_LOCK_LIMIT_MS))
        timeout_report(step, PLL_LOCK_LIMIT_MS, "the PLL to report stable");
    std::printf("[%s] ... PLL Clock is stable\n", step);

    // Read-modify-write: only the POWER_SAVE_MODE bit is cleared, and the register's other bits
    // keep the values just read.
    chip.wr_reg(reg::POWER_SAVE, static_cast<std::uint16_t>(chip.rd_reg(reg::POWER_SAVE) & ~POWER_SAVE_MODE));
    std::printf("[%s] ... Power Savings Mode Disabled\n", step);
}

void enable_sfm()
{
    chip.wr_reg(reg::SPI_CONTROL, SPI_FLASH_ENABLE);
    chip.wr_reg(reg::SPI_CHIP_SELECT, 0x0001);
}

std::optional<std::uint16_t> product_code_read;

void test_regs()
{
    const char *step = __func__;
    std::printf("[%s] ... REG[0x000] = 0x%04x\n", step, chip.rd_reg(reg::REVISION));
    product_code_read = chip.rd_reg(reg::PRODUCT_CODE);
    std::printf("[%s] ... REG[0x002] = 0x%04x\n", step, *product_code_read);
    std::printf("[%s] ... REG[0x004] = 0x%04x\n", step, chip.rd_reg(reg::CONFIG));
    const std::uint16_t a = chip.rd_reg(reg::SCRATCH_0);
    // A scratch value that differs from its after-reset value is only printed. The bring-up goes
    // on either way.
    if (a != SCRATCH_0_AFTER_RESET)
        std::printf("[%s] ... Reg_304 Not 0x0123.  It is 0x%x\n", step, a);
    const std::uint16_t b = chip.rd_reg(reg::SCRATCH_1);
    if (b != SCRATCH_1_AFTER_RESET)
        std::printf("[%s] ... Reg_30A Not 0x4567.  It is 0x%x\n", step, b);
}

} // namespace

std::optional<std::uint16_t> brought_up_product_code()
{
    return product_code_read;
}

void bring_up()
{
    stop_sleep(1);
    chip.pulse_reset();
    // Ten one-unit sleeps, printed 10 down to 1, between the reset pulse and the first register
    // write.
    for (int n = RESET_COUNTDOWN_SECONDS; n >= 1; --n) {
        std::printf("[%s] Sleeping for %d....\n", "init", n);
        stop_sleep(1);
    }
    init_pll();
    chip.wr_reg(reg::CLOCK_SETUP, 0x0203);
    enable_sfm();
    test_regs();
}
