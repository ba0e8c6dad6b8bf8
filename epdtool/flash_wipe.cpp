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
    const char *done = "";  // what the sector is once wiped: "cleaned", "erased"
};
wipe_progress progress;

void report_wipe_stop(const char *signal)
{
    error_message("[%s] !!! ERROR: stopped by %s; the maker data sector (0x%06x) was %s", progress.step, signal,
                  static_cast<unsigned>(progress.sector), progress.wiped ? progress.done : "not changed");
}

// Reads the sector back and compares it with what the wipe meant to leave
// (`wanted`, or 0xFF everywhere when null).  A flash that did not erase or
// program ends the run with the first differing address.
void check_sector(const char *step, int address, const char *wanted)
{
    std::unique_ptr<char[]> back = allocate_bytes(SECTOR_SIZE);
    if (!back)
        error_report("[%s] !!! ERROR: no memory for the read-back", step);
    bs_sfm_read_quietly(address, SECTOR_SIZE, back.get());
    for (int i = 0; i < SECTOR_SIZE; ++i) {
        const auto got = static_cast<unsigned char>(back[i]);
        const auto meant = wanted != nullptr ? static_cast<unsigned char>(wanted[i]) : 0xFFu;
        if (got != meant)
            error_report("[%s] !!! ERROR: the maker data sector does not read back as %s: 0x%06x holds 0x%02x, "
                         "not 0x%02x",
                         step, progress.done, static_cast<unsigned>(address + i), got, meant);
    }
}

} // namespace

bool bs_sfm_wipe_zel_eeprom(int address, int size)
{
    std::printf("... wiping the ZEL area of flash memory (address=0x%06x, size=%d)\n",
                static_cast<unsigned>(address), size);
    std::unique_ptr<char[]> sd = allocate_bytes(SECTOR_SIZE);
    if (!sd)
        error_report("[%s] !!! ERROR: no memory for sd", __func__);
    if ((address + size - 1) / SECTOR_SIZE != address / SECTOR_SIZE) {
        std::printf("... wiping ABORTED.  Addr 0x%06x not at start of sector\n",
                    static_cast<unsigned>(address));
        return false;
    }
    char *buffer = sd.get();

    progress = {__func__, address, false, "cleaned"};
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
    check_sector(__func__, address, buffer);
    stop_set_report(nullptr);
    sd.reset();
    std::puts("... wiping the ZEL area of flash memory --- done");
    return true;
}

void bs_sfm_erase_maker_sector(int address)
{
    std::printf("... erasing (addr=0x%06x, size=%d)\n", static_cast<unsigned>(address), SECTOR_SIZE);
    progress = {__func__, address, false, "erased"};
    stop_set_report(report_wipe_stop);
    bs_sfm_erase_sector(address);
    progress.wiped = true;
    stop_point();
    check_sector(__func__, address, nullptr);
    stop_set_report(nullptr);
    std::puts("... erase complete....");
}
