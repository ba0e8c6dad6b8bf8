// Cleaning the maker data sector: the free area of every used record goes
// back to its blank state, the magic and the entries stay.
#include "flash_wipe.h"

#include <cstdio>
#include <cstring>

#include "byte_buffer.h"
#include "fatal.h"
#include "flash_commands.h"
#include "maker_record.h"
#include "stop.h"

namespace {

// A cleaned record reads "42" at the start of its free area and NULs after
// it up to byte 1023; the last four bytes of the free area are kept.
constexpr int CLEAN_START = static_cast<int>(RECORD_FREE_OFFSET);
constexpr int CLEAN_END = static_cast<int>(RECORD_FREE_OFFSET + RECORD_FREE_SIZE - 4);
constexpr int BLOCK_COUNT = static_cast<int>(MAKER_BLOCK_COUNT);
constexpr int BLOCK_SIZE = static_cast<int>(MAKER_BLOCK_SIZE);

// The wipe in progress, for the report of a run that stops.
struct wipe_progress {
    const char *step = "";
    int sector = 0;
    bool wiped = false;
};
wipe_progress progress;

void report_wipe_stop(const char *signal)
{
    error_message("[%s] !!! ERROR: stopped by %s; the maker data sector (0x%06x) was %s", progress.step, signal,
                  static_cast<unsigned>(progress.sector), progress.wiped ? "cleaned" : "not changed");
}

} // namespace

void bs_sfm_wipe_zel_eeprom(int address, int size)
{
    std::printf("... wiping the ZEL area of flash memory (address=0x%06x, size=%d)\n",
                static_cast<unsigned>(address), size);
    std::unique_ptr<char[]> sd = allocate_bytes(SECTOR_SIZE);
    if (!sd)
        error_report("[%s] !!! ERROR: no memory for sd", __func__);
    if ((address + size - 1) / SECTOR_SIZE != address / SECTOR_SIZE) {
        std::printf("... wiping ABORTED.  Addr 0x%06x not at start of sector\n",
                    static_cast<unsigned>(address));
        return;
    }
    char *buffer = sd.get();

    progress = {__func__, address, false};
    stop_set_report(report_wipe_stop);
    std::printf("... reading (addr=0x%06x, size=%d)\n", static_cast<unsigned>(address), size);
    bs_sfm_read(address, size, buffer);
    // The erase takes the whole sector: a shorter range keeps the rest as the
    // flash holds it rather than programming leftover memory.
    if (size < SECTOR_SIZE)
        bs_sfm_read(address + size, SECTOR_SIZE - size, buffer + size);
    // From the erase until the sector is programmed again: no stop.
    stop_hold();
    std::printf("... erasing (addr=0x%06x)\n", static_cast<unsigned>(address));
    bs_sfm_erase_sector(address);

    for (int block = 0; block < BLOCK_COUNT; ++block) {
        const int offset = block * BLOCK_SIZE;
        char *record = buffer + offset;
        if (static_cast<unsigned char>(record[0]) == 0xFF && static_cast<unsigned char>(record[1]) == 0xFF) {
            std::printf("... skipping block %d (offset 0x%06x)\n", block, static_cast<unsigned>(offset));
            continue;
        }
        std::printf("... cleaning block %d (offset 0x%06x)\n", block, static_cast<unsigned>(offset));
        record[CLEAN_START] = '4';
        record[CLEAN_START + 1] = '2';
        std::memset(record + CLEAN_START + 2, 0, CLEAN_END - CLEAN_START - 2);
    }

    std::printf("... writing addr 0x%06x, size %d\n", static_cast<unsigned>(address), SECTOR_SIZE);
    bs_sfm_program_sector(address, buffer);
    progress.wiped = true;
    stop_release();
    bs_sfm_write_disable();
    stop_set_report(nullptr);
    sd.reset();
    std::puts("... wiping the ZEL area of flash memory --- done");
}
