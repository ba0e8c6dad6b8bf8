// Flash writes with sector read-modify-write and read-back verification,
// and the transfers between flash and files.
#include "flash_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "byte_buffer.h"
#include "epd_chip.h"
#include "fatal.h"
#include "fatal_sites.h"
#include "file_handle.h"
#include "flash_commands.h"
#include "output_file.h"
#include "stop.h"

namespace {

// The write's name in its reports.
constexpr const char *WRITE_STEP = "bs_sfm_write";

// What a write is asked to put where.
struct write_range {
    int address;
    int size;
    const char *data;
};

// How far the write in progress has got, for the report of a run that stops.
struct write_progress final : flash_progress {
    explicit write_progress(const write_range &range)
        : begin(range.address), end(static_cast<long long>(range.address) + range.size), done(range.address)
    {
    }

    long long begin;  // the range
    long long end;
    long long done;   // [begin, done) is written
    bool verifying = false;

    void report_stop(const char *signal) const override
    {
        const char *step = WRITE_STEP;
        if (begin == end)
            error_message("[%s] !!! ERROR: stopped by %s; the range is empty and nothing was changed", step, signal);
        else if (verifying)
            error_message("[%s] !!! ERROR: stopped by %s; 0x%06llx..0x%06llx was written but not verified", step,
                          signal, begin, end - 1);
        else if (done == begin)
            error_message("[%s] !!! ERROR: stopped by %s; nothing was written, 0x%06llx..0x%06llx still holds its "
                          "old contents", step, signal, begin, end - 1);
        else if (done == end)
            error_message("[%s] !!! ERROR: stopped by %s; 0x%06llx..0x%06llx was written, the read-back was not "
                          "done", step, signal, begin, end - 1);
        else
            error_message("[%s] !!! ERROR: stopped by %s; 0x%06llx..0x%06llx was written, 0x%06llx..0x%06llx still "
                          "holds its old contents", step, signal, begin, done - 1, done, end - 1);
    }
};

// Sector `sector` (an index, not an address) read, erased, patched with the
// range's bytes that fall in it and programmed again.  `taken` counts the
// data bytes placed so far; `buffer` holds one sector.
void rewrite_sector(flash_session &session, const write_range &range, int sector, int &taken, char *buffer,
                    write_progress &progress)
{
    const int first = range.address / SECTOR_SIZE;
    const int last = (range.address + range.size - 1) / SECTOR_SIZE;
    const int base = sector * SECTOR_SIZE;
    const int end = range.address + range.size;
    // The sector's bytes before and after the range keep what the flash holds.
    int head = 0;
    if (sector == first && range.address > base) {
        head = range.address - base;
        bs_sfm_read(session, base, head, buffer);
    }
    int tail = SECTOR_SIZE;
    if (sector == last && end < base + SECTOR_SIZE) {
        tail = end - base;
        bs_sfm_read(session, end, SECTOR_SIZE - tail, buffer + tail);
    }
    // From its erase until it is programmed again the sector holds neither
    // its old contents nor the new: no stop in between.
    session.hold();
    bs_sfm_erase_sector(session, base);
    for (int i = head; i < tail; ++i) {
        fatal_check(taken < range.size, fatal_sites::WRITE_DATA_LEFT);
        buffer[i] = range.data[taken++];
    }
    bs_sfm_program_sector(session, base, buffer);
    progress.done = std::min<long long>(progress.end, base + SECTOR_SIZE);
    session.release();
}

// Every sector the range touches, rewritten whole, then writes disabled.
// The sector buffer is freed before the read-back's is allocated.
void program_range(flash_session &session, const write_range &range, write_progress &progress)
{
    const std::unique_ptr<char[]> buffer = allocate_bytes(SECTOR_SIZE, {WRITE_STEP, "sd"});
    const int first = range.address / SECTOR_SIZE;
    const int last = (range.address + range.size - 1) / SECTOR_SIZE;
    int taken = 0;
    for (int sector = first; sector <= last; ++sector) {
        stop_point();
        // The line says "addr"; the number it prints is the sector's index.
        if (sector % 100 == 0)
            std::printf("... writing addr %d\n", sector);
        rewrite_sector(session, range, sector, taken, buffer.get(), progress);
    }
    bs_sfm_write_disable(session);
}

// The range read back once and compared with the data; the first
// difference ends the run.
void verify_range(flash_session &session, const write_range &range, write_progress &progress)
{
    const std::unique_ptr<char[]> back =
        allocate_bytes(range.size, {WRITE_STEP, "rd", &fatal_sites::WRITE_READBACK_ALLOCATED});
    std::puts("... verifying the serial flash memory write");
    progress.verifying = true;
    bs_sfm_read(session, range.address, range.size, back.get());
    session.set_progress(nullptr);
    for (int i = 0; i < range.size; ++i) {
        const auto got = static_cast<unsigned char>(back[i]);
        const auto wanted = static_cast<unsigned char>(range.data[i]);
        if (got != wanted) {
            std::printf("+++++++++++++++ rd[%d]=0x%02x  data[%d]=0x%02x\n", i, got, i, wanted);
            error_report("[%s] !!! ERROR: failed to verify the flash memory write data", WRITE_STEP);
        }
    }
}

// The dump in progress, for the report of a run that stops.
enum class read_phase { flash, stream, written };
struct read_progress final : flash_progress {
    read_progress(const char *step_name, const char *output) : step(step_name), path(output) {}

    const char *step;
    const char *path;
    read_phase phase = read_phase::flash;

    void report_stop(const char *signal) const override
    {
        struct stat st {};
        switch (phase) {
        case read_phase::flash:
            // The output is not opened before the flash is read whole.
            if (::stat(path, &st) == 0)
                error_message("[%s] !!! ERROR: stopped by %s; %s was left as it was", step, signal, path);
            else
                error_message("[%s] !!! ERROR: stopped by %s; nothing was written to %s", step, signal, path);
            return;
        case read_phase::stream:
            error_message("[%s] !!! ERROR: stopped by %s; %s got only part of the dump", step, signal, path);
            return;
        case read_phase::written:
            error_message("[%s] !!! ERROR: stopped by %s; %s was written whole", step, signal, path);
            return;
        }
    }
};

// A dump that did not reach the disk must not look like a good one; flash
// access ends first, as the dump is not the flash's fault.  The report says
// what the failure left of an earlier file.
[[noreturn]] void report_write_failure(flash_session &session, const char *step, const char *path, int error,
                                       output_file::left left)
{
    session.abandon();
    if (left == output_file::left::as_it_was)
        error_report("[%s] !!! ERROR: failed to write %s: %s; %s was left as it was", step, path,
                     std::strerror(error), path);
    if (left == output_file::left::part_of_the_dump)
        error_report("[%s] !!! ERROR: failed to write %s: %s; %s now holds part of the dump", step, path,
                     std::strerror(error), path);
    error_report("[%s] !!! ERROR: failed to write %s: %s", step, path, std::strerror(error));
}

} // namespace

void bs_sfm_write(flash_session &session, int address, int size, const char *data)
{
    std::printf("... writing the serial flash memory (address=0x%06x, size=%d)\n",
                static_cast<unsigned>(address), size);
    const write_range range{address, size, data};
    write_progress progress(range);
    session.set_progress(&progress);
    program_range(session, range, progress);
    verify_range(session, range, progress);
    std::puts("... writing the serial flash memory --- done");
}

void bs_sfm_write_file(flash_session &session, int address, int size, const char *path)
{
    // Opening and reading a pipe wait for its writer: a signal ends the wait.
    stop_point();
    file_handle file(path, "rb");
    if (!file) {
        stop_point();
        error_report("[%s] !!! ERROR: failed to open %s", __func__, path);
    }
    const std::unique_ptr<char[]> data = allocate_bytes(size, {__func__, "data"});
    const std::size_t wanted = static_cast<std::size_t>(size);
    if (std::fread(data.get(), 1, wanted, file.get()) != wanted) {
        stop_point();
        error_report("[%s] !!! ERROR: data read error from %s", __func__, path);
    }
    bs_sfm_write(session, address, size, data.get());
}

void bs_sfm_read_file(flash_session &session, int address, int size, const char *path)
{
    // The range is read whole before the output is touched: a stopped or
    // failed flash read leaves whatever the path named as it was.
    const std::unique_ptr<char[]> data = allocate_bytes(size, {__func__, "data"});
    read_progress reading(__func__, path);
    session.set_progress(&reading);
    bs_sfm_read(session, address, size, data.get());

    // Opening a named pipe waits for its reader: a signal ends the wait.
    stop_point();
    output_file file;
    if (!file.open(path)) {
        const int error = errno;
        stop_point();
        session.abandon();
        error_report("[%s] !!! ERROR: failed to open %s: %s", __func__, path, std::strerror(error));
    }
    // The dump must not go into the machine's memory.
    if (file.is_memory_device() || chip.is_device_file(file.fd(), path)) {
        session.abandon();
        error_report("[%s] !!! ERROR: %s is the memory device, not a file", __func__, path);
    }
    const auto wanted = static_cast<std::size_t>(size);
    if (!file.reserve(wanted))
        report_write_failure(session, __func__, path, errno, file.after_failure());

    // A file is written whole before a stop takes effect; a stream (a pipe
    // that nobody drains) is left at once.
    if (file.in_place())
        session.hold();
    else
        reading.phase = read_phase::stream;
    if (!file.write_all(data.get(), wanted, stop_point))
        report_write_failure(session, __func__, path, errno, file.after_failure());
    if (!file.finish())
        report_write_failure(session, __func__, path, errno, output_file::left::nothing_to_say);
    reading.phase = read_phase::written;
    if (file.in_place())
        session.release();
    session.set_progress(nullptr);
}
