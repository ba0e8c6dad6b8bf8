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
#include "file_handle.h"
#include "flash_commands.h"
#include "output_file.h"
#include "stop.h"

namespace {

// The checks of the write, as their reports name them (the source name is
// the one the documented reports carry).
constexpr const char *SOURCE = "epd.cpp";
constexpr const char *WRITE_FUNCTION = "void bs_sfm_write(int, int, char*)";
constexpr fatal_site DATA_LEFT{SOURCE, 195, WRITE_FUNCTION, "x < size"};
constexpr fatal_site READBACK_ALLOCATED{SOURCE, 206, WRITE_FUNCTION, "rd != __null"};

// How far the write in progress has got, for the report of a run that stops.
struct write_progress {
    const char *step = "";
    long long begin = 0;   // the range
    long long end = 0;
    long long done = 0;    // [begin, done) is written
    bool verifying = false;
};
write_progress progress;

void report_write_stop(const char *signal)
{
    const write_progress &p = progress;
    if (p.begin == p.end)
        error_message("[%s] !!! ERROR: stopped by %s; the range is empty and nothing was changed", p.step, signal);
    else if (p.verifying)
        error_message("[%s] !!! ERROR: stopped by %s; 0x%06llx..0x%06llx was written but not verified", p.step,
                      signal, p.begin, p.end - 1);
    else if (p.done == p.begin)
        error_message("[%s] !!! ERROR: stopped by %s; nothing was written, 0x%06llx..0x%06llx still holds its old "
                      "contents", p.step, signal, p.begin, p.end - 1);
    else if (p.done == p.end)
        error_message("[%s] !!! ERROR: stopped by %s; 0x%06llx..0x%06llx was written, the read-back was not done",
                      p.step, signal, p.begin, p.end - 1);
    else
        error_message("[%s] !!! ERROR: stopped by %s; 0x%06llx..0x%06llx was written, 0x%06llx..0x%06llx still holds "
                      "its old contents", p.step, signal, p.begin, p.done - 1, p.done, p.end - 1);
}

// The dump in progress, for the report of a run that stops.
enum class read_phase { flash, stream, written };
struct read_target {
    const char *step = "";
    const char *path = "";
    read_phase phase = read_phase::flash;
};
read_target reading;

void report_read_stop(const char *signal)
{
    const read_target &r = reading;
    struct stat st {};
    switch (r.phase) {
    case read_phase::flash:
        // The output is not opened before the flash is read whole.
        if (::stat(r.path, &st) == 0)
            error_message("[%s] !!! ERROR: stopped by %s; %s was left as it was", r.step, signal, r.path);
        else
            error_message("[%s] !!! ERROR: stopped by %s; nothing was written to %s", r.step, signal, r.path);
        return;
    case read_phase::stream:
        error_message("[%s] !!! ERROR: stopped by %s; %s got only part of the dump", r.step, signal, r.path);
        return;
    case read_phase::written:
        error_message("[%s] !!! ERROR: stopped by %s; %s was written whole", r.step, signal, r.path);
        return;
    }
}

// A dump that did not reach the disk must not look like a good one; flash
// access ends first, as the dump is not the flash's fault.
[[noreturn]] void report_write_failure(const char *step, const char *path, int error, bool kept)
{
    bs_sfm_abandon();
    if (kept)
        error_report("[%s] !!! ERROR: failed to write %s: %s; %s was left as it was", step, path,
                     std::strerror(error), path);
    error_report("[%s] !!! ERROR: failed to write %s: %s", step, path, std::strerror(error));
}

} // namespace

void bs_sfm_write(int address, int size, char *data)
{
    std::printf("... writing the serial flash memory (address=0x%06x, size=%d)\n",
                static_cast<unsigned>(address), size);
    {
        std::unique_ptr<char[]> sd = allocate_bytes(SECTOR_SIZE);
        if (!sd)
            error_report("[%s] !!! ERROR: no memory for sd", __func__);
        char *buffer = sd.get();

        const int first = address / SECTOR_SIZE;
        const int last = (address + size - 1) / SECTOR_SIZE;
        progress = {__func__, address, static_cast<long long>(address) + size, address, false};
        stop_set_report(report_write_stop);
        int x = 0;
        for (int s = first; s <= last; ++s) {
            stop_point();
            if (s % 100 == 0)
                std::printf("... writing addr %d\n", s);
            const int base = s * SECTOR_SIZE;
            int head = 0;
            if (s == first && address > base) {
                head = address - base;
                bs_sfm_read(base, head, buffer);
            }
            int tail = SECTOR_SIZE;
            if (s == last && address + size < base + SECTOR_SIZE) {
                tail = address + size - base;
                bs_sfm_read(address + size, SECTOR_SIZE - tail, buffer + tail);
            }
            // From its erase until it is programmed again the sector holds
            // neither its old contents nor the new: no stop in between.
            stop_hold();
            bs_sfm_erase_sector(base);
            for (int i = head; i < tail; ++i) {
                fatal_check(x < size, DATA_LEFT);
                buffer[i] = data[x++];
            }
            bs_sfm_program_sector(base, buffer);
            progress.done = std::min<long long>(progress.end, base + SECTOR_SIZE);
            stop_release();
        }
        bs_sfm_write_disable();
    }

    std::unique_ptr<char[]> rd = allocate_bytes(size);
    fatal_check(rd != nullptr, READBACK_ALLOCATED);
    std::puts("... verifying the serial flash memory write");
    progress.verifying = true;
    bs_sfm_read(address, size, rd.get());
    stop_set_report(nullptr);
    for (int i = 0; i < size; ++i) {
        const auto got = static_cast<unsigned char>(rd[i]);
        const auto wanted = static_cast<unsigned char>(data[i]);
        if (got != wanted) {
            std::printf("+++++++++++++++ rd[%d]=0x%02x  data[%d]=0x%02x\n", i, got, i, wanted);
            error_report("[%s] !!! ERROR: failed to verify the flash memory write data", __func__);
        }
    }
    rd.reset();
    std::puts("... writing the serial flash memory --- done");
}

void bs_sfm_write_file(int address, int size, const char *path)
{
    // Opening and reading a pipe wait for its writer: a signal ends the wait.
    stop_point();
    file_handle file(path, "rb");
    if (!file) {
        stop_point();
        error_report("[%s] !!! ERROR: failed to open %s", __func__, path);
    }
    std::unique_ptr<char[]> data = allocate_bytes(size);
    if (!data)
        error_report("[%s] !!! ERROR: no memory for data", __func__);
    const std::size_t wanted = static_cast<std::size_t>(size);
    if (std::fread(data.get(), 1, wanted, file.get()) != wanted) {
        stop_point();
        error_report("[%s] !!! ERROR: data read error from %s", __func__, path);
    }
    bs_sfm_write(address, size, data.get());
}

void bs_sfm_read_file(int address, int size, const char *path)
{
    // The range is read whole before the output is touched: a stopped or
    // failed flash read leaves whatever the path named as it was.
    std::unique_ptr<char[]> data = allocate_bytes(size);
    if (!data)
        error_report("[%s] !!! ERROR: no memory for data", __func__);
    reading = {__func__, path, read_phase::flash};
    stop_set_report(report_read_stop);
    bs_sfm_read(address, size, data.get());

    // Opening a named pipe waits for its reader: a signal ends the wait.
    stop_point();
    output_file file;
    if (!file.open(path)) {
        const int error = errno;
        stop_point();
        bs_sfm_abandon();
        error_report("[%s] !!! ERROR: failed to open %s: %s", __func__, path, std::strerror(error));
    }
    // The dump must not go into the machine's memory.
    if (file.is_memory_device() || chip.is_device_file(file.fd(), path)) {
        bs_sfm_abandon();
        error_report("[%s] !!! ERROR: %s is the memory device, not a file", __func__, path);
    }
    const auto wanted = static_cast<std::size_t>(size);
    if (!file.reserve(wanted))
        report_write_failure(__func__, path, errno, file.had_data());

    // A file is written whole before a stop takes effect; a stream (a pipe
    // that nobody drains) is left at once.
    if (file.in_place())
        stop_hold();
    else
        reading.phase = read_phase::stream;
    if (!file.write_all(data.get(), wanted, stop_point) || !file.finish())
        report_write_failure(__func__, path, errno, false);
    reading.phase = read_phase::written;
    if (file.in_place())
        stop_release();
    stop_set_report(nullptr);
}
