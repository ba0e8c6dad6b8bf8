// The work of each epdtool mode, after the bring-up.
#include "modes.h"

#include <cstdio>
#include <cstdlib>

#include "epd_chip.h"
#include "flash_commands.h"
#include "flash_file.h"
#include "flash_wipe.h"
#include "i2c.h"
#include "product.h"

namespace {

constexpr std::uint8_t POWER_CHIP = 0x48;
constexpr std::uint8_t POWER_CHIP_REG = 3;
constexpr std::uint8_t POWER_CHIP_VALUE = 0x23;

void begin_flash_access()
{
    bs_sfm_start();
    std::puts("... starting sfm access");
    std::printf("... sfm esig=0x%02x\n", bs_sfm_read_signature());
}

void end_flash_access()
{
    std::puts("... ending sfm access");
    bs_sfm_end();
}

} // namespace

void mode_read(int address, int size, const char *path)
{
    begin_flash_access();
    bs_sfm_read_file(address, size, path);
    end_flash_access();
}

void mode_write(int address, int size, const char *path)
{
    begin_flash_access();
    bs_sfm_write_file(address, size, path);
    end_flash_access();
}

void mode_wipe_zel_data()
{
    const int sector = detect_product();
    begin_flash_access();
    bs_sfm_wipe_zel_eeprom(sector, SECTOR_SIZE);
    end_flash_access();
}

void mode_wipe_zel_sector()
{
    // The bring-up left the flash interface enabled and selected; the erase
    // needs no flash access sequence around it.
    const int sector = detect_product();
    std::printf("... erasing (addr=0x%06x, size=%d)\n", static_cast<unsigned>(sector), SECTOR_SIZE);
    bs_sfm_erase_sector(sector);
    std::puts("... erase complete....");
}

void mode_pwr(std::uint16_t power_value, const char *value_word)
{
    if (chip.rd_reg(REG_PRODUCT_CODE) != PRODUCT_MIREL) {
        std::puts("... This is NOT APPLICABLE to this product.  Done.");
        std::exit(1);
    }
    if (power_value != PANEL_POWER_OFF)
        bs_i2c_write(POWER_CHIP, POWER_CHIP_REG, POWER_CHIP_VALUE);
    chip.wr_reg(REG_PANEL_POWER, power_value);
    std::printf("... Panel Power Now %s....\n", value_word);
}
