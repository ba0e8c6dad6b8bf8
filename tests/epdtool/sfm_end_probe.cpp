// A fresh process that ends flash access without having begun it: exits 0
// when the SPI control register was written back as 0, the value saved
// before any flash access.
#include "flash_commands.h"
#include "epd_chip.h"
#include "sim_fixture.h"

int main()
{
    reset_machine(sim::config{});
    chip.wr_reg(reg::SPI_CONTROL, 0x0019);
    bs_sfm_end();
    return sim::peek_reg(reg::SPI_CONTROL) == 0 ? 0 : 1;
}
