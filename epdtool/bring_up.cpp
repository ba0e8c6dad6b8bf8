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
    chip.wr_reg(REG_POWER_SAVE, 0x0000);
    stop_sleep(1);
    std::printf("[%s] ... Completed first Write\n", step);
    stop_sleep(1);

    chip.wr_reg(REG_PLL_CONFIG0, 0x0003);
    chip.wr_reg(REG_PLL_CONFIG1, 0x5949);
    chip.wr_reg(REG_PLL_CONFIG2, 0x0040);
    chip.wr_reg(REG_PLL_CONFIG3, 0x0000);
    wait_reg_bit(REG_PLL_STATUS, 0, 1, step, "the PLL to report stable", PLL_LOCK_LIMIT_MS);
    std::printf("[%s] ... PLL Clock is stable\n", step);

    chip.wr_reg(REG_POWER_SAVE, static_cast<std::uint16_t>(chip.rd_reg(REG_POWER_SAVE) & ~0x0001u));
    std::printf("[%s] ... Power Savings Mode Disabled\n", step);
}

void enable_sfm()
{
    chip.wr_reg(REG_SPI_CONTROL, SPI_FLASH_ENABLE);
    chip.wr_reg(REG_SPI_CHIP_SELECT, 0x0001);
}

void test_regs()
{
    const char *step = __func__;
    std::printf("[%s] ... REG[0x000] = 0x%04x\n", step, chip.rd_reg(REG_REVISION));
    std::printf("[%s] ... REG[0x002] = 0x%04x\n", step, chip.rd_reg(REG_PRODUCT_CODE));
    std::printf("[%s] ... REG[0x004] = 0x%04x\n", step, chip.rd_reg(REG_CONFIG));
    const std::uint16_t a = chip.rd_reg(REG_SCRATCH_A);
    if (a != SCRATCH_A_AFTER_RESET)
        std::printf("[%s] ... Reg_304 Not 0x0123.  It is 0x%x\n", step, a);
    const std::uint16_t b = chip.rd_reg(REG_SCRATCH_B);
    if (b != SCRATCH_B_AFTER_RESET)
        std::printf("[%s] ... Reg_30A Not 0x4567.  It is 0x%x\n", step, b);
}

} // namespace

void bring_up()
{
    stop_sleep(1);
    chip.pulse_reset();
    for (int n = RESET_COUNTDOWN_SECONDS; n >= 1; --n) {
        std::printf("[%s] Sleeping for %d....\n", "init", n);
        stop_sleep(1);
    }
    init_pll();
    chip.wr_reg(REG_CLOCK_CONFIG, 0x0203);
    enable_sfm();
    test_regs();
}
