// The work of each epdtool mode, after the bring-up.
#include "modes.h"

#include <cstdio>

#include "bring_up.h"
#include "epd_chip.h"
#include "fatal.h"
#include "flash_commands.h"
#include "flash_file.h"
#include "flash_part.h"
#include "flash_wipe.h"
#include "i2c.h"
#include "journal.h"
#include "product.h"

namespace {

constexpr std::uint8_t POWER_CHIP = 0x48;
constexpr std::uint8_t POWER_CHIP_REG = 3;
constexpr std::uint8_t POWER_CHIP_VALUE = 0x23;

void end_flash_access(flash_session &session)
{
    std::puts("... ending sfm access");
    session.end();
}

// Prints the signature; gives the part's identification.
flash_identification identify_part(flash_session &session)
{
    std::puts("... starting sfm access");
    std::printf("... sfm esig=0x%02x\n", bs_sfm_read_signature(session));
    return bs_sfm_read_identification(session);
}

// A range past a smaller part would wrap around to its start: refused
// before anything is read, erased or written.
void refuse_range_past_part(flash_session &session, int address, int size, const flash_identification &id)
{
    const std::int64_t part = flash_part_size(id);
    if (fits_flash_part(address, size, part))
        return;
    end_flash_access(session);
    error_report("[%s] !!! ERROR: invalid range (address=0x%06x, byte_count=%d): address + byte_count must be at "
                 "most 0x%llx, the size of this flash (identification 0x%06x)",
                 program_name, static_cast<unsigned>(address), size, static_cast<long long>(part),
                 flash_identification_code(id));
}

// `in_flash_access`: the session began flash access, which ends first.
void refuse_sector_past_part(flash_session &session, int sector, const flash_identification &id,
                             bool in_flash_access)
{
    const std::int64_t part = flash_part_size(id);
    if (fits_flash_part(sector, SECTOR_SIZE, part))
        return;
    if (in_flash_access)
        end_flash_access(session);
    error_report("[%s] !!! ERROR: the maker data sector (0x%06x) lies past the end of this flash (0x%llx bytes, "
                 "identification 0x%06x)",
                 program_name, static_cast<unsigned>(sector), static_cast<long long>(part),
                 flash_identification_code(id));
}

} // namespace

void mode_read(int address, int size, const char *path)
{
    flash_session session(flash_session::access::begin);
    const flash_identification id = identify_part(session);
    refuse_range_past_part(session, address, size, id);
    flash_journal journal(session, id, brought_up_product_code());
    bs_sfm_read_file(session, address, size, path);
    end_flash_access(session);
}

void mode_write(int address, int size, const char *path)
{
    flash_session session(flash_session::access::begin);
    const flash_identification id = identify_part(session);
    refuse_range_past_part(session, address, size, id);
    flash_journal journal(session, id, brought_up_product_code());
    bs_sfm_write_file(session, address, size, path);
    end_flash_access(session);
}

void mode_wipe_zel_data()
{
    const product &unit = detect_product();
    const int sector = unit.maker_sector;
    flash_session session(flash_session::access::begin);
    const flash_identification id = identify_part(session);
    refuse_sector_past_part(session, sector, id, true);
    flash_journal journal(session, id, unit.code);
    const bool wiped = bs_sfm_wipe_maker_data(session, sector, SECTOR_SIZE);
    end_flash_access(session);
    if (!wiped)
        failure_exit();
}

void mode_wipe_zel_sector()
{
    // The bring-up left the flash interface enabled and selected; the erase
    // needs no flash access sequence around it.
    const product &unit = detect_product();
    const int sector = unit.maker_sector;
    flash_session session(flash_session::access::as_brought_up);
    const flash_identification id = bs_sfm_read_identification(session);
    refuse_sector_past_part(session, sector, id, false);
    flash_journal journal(session, id, unit.code);
    bs_sfm_erase_maker_sector(session, sector);
}

void mode_pwr(std::uint16_t power_value, const char *value_word)
{
    if (chip.rd_reg(reg::PRODUCT_CODE) != PRODUCT_MIREL) {
        std::puts("... This is NOT APPLICABLE to this product.  Done.");
        failure_exit();
    }
    // A refused setting still switches the panel power, as the step after it
    // does not depend on it; the run then ends as a failure.
    bool set = true;
    if (power_value != PANEL_POWER_OFF)
        set = bs_i2c_write(POWER_CHIP, POWER_CHIP_REG, POWER_CHIP_VALUE);
    chip.wr_reg(reg::PANEL_POWER, power_value);
    std::printf("... Panel Power Now %s....\n", value_word);
    if (!set)
        error_report("[%s] !!! ERROR: the power chip (I2C 0x%02x) refused its setting", program_name, POWER_CHIP);
}
