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
#include "journal.h"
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

// The sectors a write rewrites, and what each must hold at the end: the
// range's bytes, and in the first and last sector what the flash holds
// outside the range, read before anything is erased.  A sector the range
// covers whole is programmed from the data itself; a partial one from a
// buffer of its own.
class write_sectors {
public:
    explicit write_sectors(const write_range &range)
        : _range(range), _first(range.address / SECTOR_SIZE), _last((range.address + range.size - 1) / SECTOR_SIZE)
    {
    }

    int first() const { return _first; }
    int last() const { return _last; }
    int count() const { return _last >= _first ? _last - _first + 1 : 0; }

    // The head of the first sector and the tail of the last, read from the
    // flash into their buffers with the range's bytes beside them.
    void compose(flash_session &session)
    {
        if (count() == 0)
            return;
        const int end = _range.address + _range.size;
        _first_head = _range.address - _first * SECTOR_SIZE;
        _first_tail = _first == _last ? end - _first * SECTOR_SIZE : SECTOR_SIZE;
        _last_tail = end - _last * SECTOR_SIZE;
        if (partial(_first_head, _first_tail)) {
            _first_buffer = allocate_bytes(SECTOR_SIZE, {WRITE_STEP, "sd"});
            fill(session, _first, _first_head, _first_tail, _first_buffer.get());
        }
        if (_last != _first && partial(0, _last_tail)) {
            _last_buffer = allocate_bytes(SECTOR_SIZE, {WRITE_STEP, "sd"});
            fill(session, _last, 0, _last_tail, _last_buffer.get());
        }
    }

    // Sector `sector`'s new contents, one sector's bytes.
    const char *contents(int sector) const
    {
        if (sector == _first && _first_buffer)
            return _first_buffer.get();
        if (sector == _last && _last_buffer)
            return _last_buffer.get();
        return _range.data + (sector * SECTOR_SIZE - _range.address);
    }

    // The lines of the reads compose made, where the log has always had
    // them: just before the sector's erase.
    void print_reads(int sector) const
    {
        const int base = sector * SECTOR_SIZE;
        const int head = sector == _first ? _first_head : 0;
        const int tail = sector == _first ? _first_tail : sector == _last ? _last_tail : SECTOR_SIZE;
        if (head > 0)
            print_read(base, head);
        if (tail < SECTOR_SIZE)
            print_read(base + tail, SECTOR_SIZE - tail);
    }

    // The buffers go before the read-back's is allocated.
    void release()
    {
        _first_buffer.reset();
        _last_buffer.reset();
    }

private:
    static bool partial(int head, int tail) { return head > 0 || tail < SECTOR_SIZE; }

    static void print_read(int address, int size)
    {
        std::printf("... reading the serial flash memory (address=0x%06x, size=%d)\n",
                    static_cast<unsigned>(address), size);
        std::puts("... reading the serial flash memory --- done");
    }

    // [0, head) and [tail, SECTOR_SIZE) of the sector from the flash, the
    // range's bytes between.
    void fill(flash_session &session, int sector, int head, int tail, char *buffer) const
    {
        const int base = sector * SECTOR_SIZE;
        if (head > 0)
            bs_sfm_read_quietly(session, base, head, buffer);
        if (tail < SECTOR_SIZE)
            bs_sfm_read_quietly(session, base + tail, SECTOR_SIZE - tail, buffer + tail);
        const int taken = base + head - _range.address;
        for (int i = head; i < tail; ++i) {
            fatal_check(taken + (i - head) < _range.size, fatal_sites::WRITE_DATA_LEFT);
            buffer[i] = _range.data[taken + (i - head)];
        }
    }

    const write_range &_range;
    int _first;
    int _last;
    int _first_head = 0;
    int _first_tail = SECTOR_SIZE;
    int _last_tail = SECTOR_SIZE;
    std::unique_ptr<char[]> _first_buffer;
    std::unique_ptr<char[]> _last_buffer;
};

// Every sector the range touches, journaled, then erased and programmed
// whole, then writes disabled.
void program_range(flash_session &session, const write_range &range, write_progress &progress)
{
    write_sectors sectors(range);
    sectors.compose(session);
    if (flash_journal *journal = session.journal(); journal != nullptr && sectors.count() > 0) {
        journal->begin(sectors.count());
        for (int sector = sectors.first(); sector <= sectors.last(); ++sector)
            journal->add(sector * SECTOR_SIZE, sectors.contents(sector));
        journal->commit();
    }
    for (int sector = sectors.first(); sector <= sectors.last(); ++sector) {
        stop_point();
        // The line says "addr"; the number it prints is the sector's index.
        if (sector % 100 == 0)
            std::printf("... writing addr %d\n", sector);
        sectors.print_reads(sector);
        const int base = sector * SECTOR_SIZE;
        // From its erase until it is programmed again the sector holds
        // neither its old contents nor the new: no stop in between.
        session.hold();
        bs_sfm_erase_sector(session, base);
        bs_sfm_program_sector(session, base, sectors.contents(sector));
        progress.done = std::min<long long>(progress.end, base + SECTOR_SIZE);
        session.release();
    }
    sectors.release();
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
            if (flash_journal *journal = session.journal())
                journal->keep();
            session.abandon();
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
    if (flash_journal *journal = session.journal())
        journal->remove();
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
