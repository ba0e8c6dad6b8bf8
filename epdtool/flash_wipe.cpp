// Cleaning the maker data sector: the free area of every used record goes
// back to its blank state, the magic and the entries stay.
#include "flash_wipe.h"

#include <cstdio>
#include <cstring>

#include "byte_buffer.h"
#include "fatal.h"
#include "flash_commands.h"
#include "journal.h"
#include "maker_record.h"
#include "stop.h"

namespace {

// A cleaned record reads "42" at the start of its free area and NULs after
// it up to byte 1023; the last four bytes of the free area are kept.
constexpr int CLEAN_START = static_cast<int>(RECORD_FREE_OFFSET);
constexpr int CLEAN_END = static_cast<int>(RECORD_FREE_OFFSET + RECORD_FREE_SIZE - 4);
constexpr int BLOCK_COUNT = static_cast<int>(MAKER_BLOCK_COUNT);
constexpr int BLOCK_SIZE = static_cast<int>(MAKER_BLOCK_SIZE);

// The cleaning's name in its reports.
constexpr const char *CLEAN_STEP = "bs_sfm_wipe_zel_eeprom";

// The wipe in progress, for the report of a run that stops.
struct wipe_progress final : flash_progress {
    wipe_progress(const char *step_name, int sector_address, const char *what_done)
        : step(step_name), sector(sector_address), done(what_done)
    {
    }

    const char *step;
    int sector;
    const char *done;  // what the sector is once wiped: "cleaned", "erased"
    bool wiped = false;
    bool verifying = false;  // its read-back has begun

    void report_stop(const char *signal) const override
    {
        error_message("[%s] !!! ERROR: stopped by %s; the maker data sector (0x%06x) was %s%s", step, signal,
                      static_cast<unsigned>(sector), wiped ? done : "not changed",
                      verifying ? " but not verified" : "");
    }
};

// Reads the sector back and compares it with what the wipe meant to leave
// (`wanted`, or 0xFF everywhere when null).  A flash that did not erase or
// program ends the run with the first differing address.
void check_sector(flash_session &session, wipe_progress &progress, const char *wanted)
{
    const std::unique_ptr<char[]> back = allocate_bytes(SECTOR_SIZE, {progress.step, "the read-back"});
    progress.verifying = true;
    bs_sfm_read_quietly(session, progress.sector, SECTOR_SIZE, back.get());
    for (int i = 0; i < SECTOR_SIZE; ++i) {
        const auto got = static_cast<unsigned char>(back[i]);
        const auto meant = wanted != nullptr ? static_cast<unsigned char>(wanted[i]) : 0xFFu;
        if (got != meant) {
            if (flash_journal *journal = session.journal())
                journal->keep();
            session.abandon();
            error_report("[%s] !!! ERROR: the maker data sector does not read back as %s: 0x%06x holds 0x%02x, "
                         "not 0x%02x",
                         progress.step, progress.done, static_cast<unsigned>(progress.sector + i), got, meant);
        }
    }
}

// The cleaning of the used records in the sector's copy.  Their lines come
// with `print`: the cleaning is done before the erase, for the journal, and
// told after it, where the log has always had it.
void clean_records(char *buffer, bool print)
{
    for (int block = 0; block < BLOCK_COUNT; ++block) {
        const int offset = block * BLOCK_SIZE;
        char *record = buffer + offset;
        if (static_cast<unsigned char>(record[0]) == 0xFF && static_cast<unsigned char>(record[1]) == 0xFF) {
            if (print)
                std::printf("... skipping block %d (offset 0x%06x)\n", block, static_cast<unsigned>(offset));
            continue;
        }
        if (print)
            std::printf("... cleaning block %d (offset 0x%06x)\n", block, static_cast<unsigned>(offset));
        record[CLEAN_START] = '4';
        record[CLEAN_START + 1] = '2';
        std::memset(record + CLEAN_START + 2, 0, CLEAN_END - CLEAN_START - 2);
    }
}

// The journal of a rewrite of the one sector at `address` to `contents`.
void journal_sector(flash_session &session, int address, const char *contents)
{
    flash_journal *journal = session.journal();
    if (journal == nullptr)
        return;
    journal->begin(1);
    journal->add(address, contents);
    journal->commit();
}

} // namespace

bool bs_sfm_wipe_maker_data(flash_session &session, int address, int size)
{
    std::printf("... wiping the ZEL area of flash memory (address=0x%06x, size=%d)\n",
                static_cast<unsigned>(address), size);
    const std::unique_ptr<char[]> sector_buffer = allocate_bytes(SECTOR_SIZE, {CLEAN_STEP, "sd"});
    if ((address + size - 1) / SECTOR_SIZE != address / SECTOR_SIZE) {
        std::printf("... wiping ABORTED.  Addr 0x%06x not at start of sector\n",
                    static_cast<unsigned>(address));
        return false;
    }
    char *buffer = sector_buffer.get();

    wipe_progress progress(CLEAN_STEP, address, "cleaned");
    session.set_progress(&progress);
    std::printf("... reading (addr=0x%06x, size=%d)\n", static_cast<unsigned>(address), size);
    bs_sfm_read(session, address, size, buffer);
    // The erase takes the whole sector: a shorter range keeps the rest as the
    // flash holds it rather than programming leftover memory.
    if (size < SECTOR_SIZE)
        bs_sfm_read(session, address + size, SECTOR_SIZE - size, buffer + size);
    clean_records(buffer, false);
    journal_sector(session, address, buffer);
    // From the erase until the sector is programmed again: no stop.
    session.hold();
    std::printf("... erasing (addr=0x%06x)\n", static_cast<unsigned>(address));
    bs_sfm_erase_sector(session, address);

    clean_records(buffer, true);

    std::printf("... writing addr 0x%06x, size %d\n", static_cast<unsigned>(address), SECTOR_SIZE);
    bs_sfm_program_sector(session, address, buffer);
    progress.wiped = true;
    session.release();
    bs_sfm_write_disable(session);
    check_sector(session, progress, buffer);
    session.set_progress(nullptr);
    if (flash_journal *journal = session.journal())
        journal->remove();
    std::puts("... wiping the ZEL area of flash memory --- done");
    return true;
}

void bs_sfm_erase_maker_sector(flash_session &session, int address)
{
    std::printf("... erasing (addr=0x%06x, size=%d)\n", static_cast<unsigned>(address), SECTOR_SIZE);
    wipe_progress progress(__func__, address, "erased");
    session.set_progress(&progress);
    if (session.journal() != nullptr) {
        const std::unique_ptr<char[]> erased = allocate_bytes(SECTOR_SIZE, {__func__, "the journal"});
        std::memset(erased.get(), 0xFF, SECTOR_SIZE);
        journal_sector(session, address, erased.get());
    }
    // From the erase until the sector reads erased everywhere: no stop.
    session.hold();
    bs_sfm_erase_sector(session, address);
    progress.wiped = true;
    session.release();
    check_sector(session, progress, nullptr);
    session.set_progress(nullptr);
    if (flash_journal *journal = session.journal())
        journal->remove();
    std::puts("... erase complete....");
}
