// The work of each epdtool mode, after the bring-up.
#include "modes.h"

#include <cstdio>
#include <span>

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

// Names the part in one line: what the table, its SFDP or the rule on its
// capacity code said of it.
flash_part_info identify(flash_session &session)
{
    const flash_identification id = bs_sfm_read_identification(session);
    const sfdp_reader read = [&session](std::uint32_t address, std::span<char> out) {
        bs_sfm_read_sfdp(session, static_cast<int>(address), static_cast<int>(out.size()), out.data());
    };
    const flash_part_info part = identify_flash_part(id, &read);
    char line[200];
    describe_flash_part(part, line, sizeof line);
    std::puts(line);
    return part;
}

// Prints the signature; gives the part.
flash_part_info identify_part(flash_session &session)
{
    std::puts("... starting sfm access");
    std::printf("... sfm esig=0x%02x\n", bs_sfm_read_signature(session));
    return identify(session);
}

// A range past a smaller part would wrap around to its start: refused
// before anything is read, erased or written.
void refuse_range_past_part(flash_session &session, int address, int size, const flash_part_info &part)
{
    const std::int64_t reachable = flash_reachable_size(part);
    if (fits_flash_part(address, size, reachable))
        return;
    end_flash_access(session);
    error_report("[%s] !!! ERROR: invalid range (address=0x%06x, byte_count=%d): address + byte_count must be at "
                 "most 0x%llx, the size of this flash (identification 0x%06x)",
                 program_name, static_cast<unsigned>(address), size, static_cast<long long>(reachable),
                 flash_identification_code(part.id));
}

// `in_flash_access`: the session began flash access, which ends first.
void refuse_sector_past_part(flash_session &session, int sector, const flash_part_info &part, bool in_flash_access)
{
    const std::int64_t reachable = flash_reachable_size(part);
    if (fits_flash_part(sector, SECTOR_SIZE, reachable))
        return;
    if (in_flash_access)
        end_flash_access(session);
    error_report("[%s] !!! ERROR: the maker data sector (0x%06x) lies past the end of this flash (0x%llx bytes, "
                 "identification 0x%06x)",
                 program_name, static_cast<unsigned>(sector), static_cast<long long>(reachable),
                 flash_identification_code(part.id));
}

// A part of another command set (DataFlash) would take this tool's program
// and erase commands for others: refused before anything is sent.
void refuse_other_commands(flash_session &session, const flash_part_info &part, bool in_flash_access)
{
    if (!takes_other_commands(part))
        return;
    if (in_flash_access)
        end_flash_access(session);
    error_report("[%s] !!! ERROR: this flash (%s, identification 0x%06x) is a DataFlash part, which takes other "
                 "commands to program and erase than this tool sends: nothing was written or erased",
                 program_name, part.row->name, flash_identification_code(part.id));
}

} // namespace

void mode_read(int address, int size, const char *path)
{
    flash_session session(flash_session::access::begin);
    const flash_part_info part = identify_part(session);
    refuse_range_past_part(session, address, size, part);
    flash_journal journal(session, part.id, brought_up_product_code());
    bs_sfm_read_file(session, address, size, path);
    end_flash_access(session);
}

void mode_write(int address, int size, const char *path)
{
    flash_session session(flash_session::access::begin);
    const flash_part_info part = identify_part(session);
    refuse_range_past_part(session, address, size, part);
    refuse_other_commands(session, part, true);
    flash_journal journal(session, part.id, brought_up_product_code());
    bs_sfm_write_file(session, address, size, path);
    end_flash_access(session);
}

void mode_wipe_zel_data()
{
    const product &unit = detect_product();
    const int sector = unit.maker_sector;
    flash_session session(flash_session::access::begin);
    const flash_part_info part = identify_part(session);
    refuse_sector_past_part(session, sector, part, true);
    refuse_other_commands(session, part, true);
    flash_journal journal(session, part.id, unit.code);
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
    const flash_part_info part = identify(session);
    refuse_sector_past_part(session, sector, part, false);
    refuse_other_commands(session, part, false);
    flash_journal journal(session, part.id, unit.code);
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
