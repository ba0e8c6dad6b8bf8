// Flash writes with sector read-modify-write and read-back verification,
// and the transfers between flash and files.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "epd.h"
#include "fatal.h"
#include "stop.h"

namespace {

// Passed with each fatal_check so its assertion report names this source and the write function.
constexpr const char *SOURCE = "epd.cpp";
constexpr const char *WRITE_FUNCTION = "void bs_sfm_write(int, int, char*)";

// nothrow new returns null instead of throwing, so each caller picks its own report for a failed
// allocation.
std::unique_ptr<char[]> allocate(int size)
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<std::size_t>(size)]);
}

// For files only read: a failed close loses nothing.
struct file_closer {
    void operator()(std::FILE *file) const { (void)std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// How far the write in progress has got, for the report of a run that stops.
struct write_progress {
    long long begin = 0;   // the range
    long long end = 0;
    long long done = 0;    // [begin, done) is written
    bool verifying = false;
};
// Kept at file scope because the stop report callback receives only the signal's name.
write_progress progress;

// The order of the cases matters. An empty range is reported first, then verification, and only
// then how far done got. For example, begin 0x1000, end 0x3000 and done 0x2000 reports
// 0x001000..0x001fff as written and 0x002000..0x002fff as old.
void report_write_stop(const char *signal)
{
    const write_progress &p = progress;
    if (p.begin == p.end)
        error_message("[%s] !!! ERROR: stopped by %s; the range is empty and nothing was changed", "bs_sfm_write",
                      signal);
    else if (p.verifying)
        error_message("[%s] !!! ERROR: stopped by %s; 0x%06llx..0x%06llx was written but not verified",
                      "bs_sfm_write", signal, p.begin, p.end - 1);
    else if (p.done == p.begin)
        error_message("[%s] !!! ERROR: stopped by %s; nothing was written, 0x%06llx..0x%06llx still holds its old "
                      "contents", "bs_sfm_write", signal, p.begin, p.end - 1);
    else if (p.done == p.end)
        error_message("[%s] !!! ERROR: stopped by %s; 0x%06llx..0x%06llx was written, the read-back was not done",
                      "bs_sfm_write", signal, p.begin, p.end - 1);
    else
        error_message("[%s] !!! ERROR: stopped by %s; 0x%06llx..0x%06llx was written, 0x%06llx..0x%06llx still holds "
                      "its old contents", "bs_sfm_write", signal, p.begin, p.done - 1, p.done, p.end - 1);
}

const char *read_path = nullptr;

// read_path is set before this report is installed, so it never prints a stale or null path.
void report_read_stop(const char *signal)
{
    error_message("[%s] !!! ERROR: stopped by %s; nothing was written to %s", "bs_sfm_read_file", signal, read_path);
}

} // namespace

void bs_sfm_write(int address, int size, char *data)
{
    std::printf("... writing the serial flash memory (address=0x%06x, size=%d)\n",
                static_cast<unsigned>(address), size);
    {
        std::unique_ptr<char[]> sd = allocate(SECTOR_SIZE);
        if (!sd)
            error_report("[%s] !!! ERROR: no memory for sd", "bs_sfm_write");
        char *buffer = sd.get();

        // Inclusive indices of the first and last sectors the range touches. A range starting 1.5
        // sectors in and one sector long gives first 1 and last 2, with half of each sector kept
        // from the flash.
        const int first = address / SECTOR_SIZE;
        const int last = (address + size - 1) / SECTOR_SIZE;
        progress = {address, static_cast<long long>(address) + size, address, false};
        stop_set_report(report_write_stop);
        int x = 0;
        for (int s = first; s <= last; ++s) {
            stop_point();
            if (s % 100 == 0)
                std::printf("... writing addr %d\n", s);
            const int base = s * SECTOR_SIZE;
            int head = 0;
            // Bytes of the first sector that lie before the range are read into the buffer first,
            // so the erase below does not lose them.
            if (s == first && address > base) {
                head = address - base;
                bs_sfm_read(base, head, buffer);
            }
            int tail = SECTOR_SIZE;
            // When the range ends inside the last sector, the bytes after it are read into the
            // buffer's tail for the same reason.
            if (s == last && address + size < base + SECTOR_SIZE) {
                tail = address + size - base;
                bs_sfm_read(address + size, SECTOR_SIZE - tail, buffer + tail);
            }
            // From its erase until it is programmed again the sector holds
            // neither its old contents nor the new: no stop in between.
            stop_hold();
            bs_sfm_erase_sector(base);
            // x runs through data across all sectors and must stay below size. The check ends the
            // run if the sector arithmetic ever asks for more.
            for (int i = head; i < tail; ++i) {
                fatal_check(x < size, SOURCE, 195, WRITE_FUNCTION, "x < size");
                buffer[i] = data[x++];
            }
            bs_sfm_program_sector(base, buffer);
            // Capped at end, because the last sector's end can lie past the range.
            progress.done = std::min<long long>(progress.end, base + SECTOR_SIZE);
            stop_release();
        }
        bs_sfm_write_disable();
    }

    // Allocated after the sector buffer's block has freed it, so both buffers are never held at
    // once.
    std::unique_ptr<char[]> rd = allocate(size);
    fatal_check(rd != nullptr, SOURCE, 206, WRITE_FUNCTION, "rd != __null");
    std::puts("... verifying the serial flash memory write");
    progress.verifying = true;
    bs_sfm_read(address, size, rd.get());
    stop_set_report(nullptr);
    // The first differing byte is printed with both values and ends the run. Later bytes are not
    // compared.
    for (int i = 0; i < size; ++i) {
        const auto got = static_cast<unsigned char>(rd[i]);
        const auto wanted = static_cast<unsigned char>(data[i]);
        if (got != wanted) {
            std::printf("+++++++++++++++ rd[%d]=0x%02x  data[%d]=0x%02x\n", i, got, i, wanted);
            error_report("[%s] !!! ERROR: failed to verify the flash memory write data", "bs_sfm_write");
        }
    }
    rd.reset();
    std::puts("... writing the serial flash memory --- done");
}

void bs_sfm_write_file(int address, int size, const char *path)
{
    // Opening and reading a pipe wait for its writer: a signal ends the wait.
    stop_point();
    file_ptr file(std::fopen(path, "rb"));
    if (!file) {
        stop_point();
        error_report("[%s] !!! ERROR: failed to open %s", "bs_sfm_write_file", path);
    }
    std::unique_ptr<char[]> data = allocate(size);
    if (!data)
        error_report("[%s] !!! ERROR: no memory for data", "bs_sfm_write_file");
    const std::size_t wanted = static_cast<std::size_t>(size);
    // Exactly size bytes must be read. A shorter file is an error, and bytes past size are
    // ignored.
    if (std::fread(data.get(), 1, wanted, file.get()) != wanted) {
        stop_point();
        error_report("[%s] !!! ERROR: data read error from %s", "bs_sfm_write_file", path);
    }
    bs_sfm_write(address, size, data.get());
}

void bs_sfm_read_file(int address, int size, const char *path)
{
    // The file is opened before the flash is read, so a failed open stops the run before any flash
    // traffic. The file is created or emptied even if the read then stops.
    std::FILE *file = std::fopen(path, "wb");
    if (file == nullptr)
        error_report("[%s] !!! ERROR: failed to open %s", "bs_sfm_read_file", path);
    std::unique_ptr<char[]> data = allocate(size);
    if (!data)
        error_report("[%s] !!! ERROR: no memory for data", "bs_sfm_read_file");
    read_path = path;
    stop_set_report(report_read_stop);
    bs_sfm_read(address, size, data.get());
    stop_set_report(nullptr);

    // A dump that did not reach the disk must not look like a good one.
    const std::size_t wanted = static_cast<std::size_t>(size);
    if (std::fwrite(data.get(), 1, wanted, file) != wanted || std::fflush(file) != 0) {
        // errno is saved before fclose, which may change it.
        const int error = errno;
        (void)std::fclose(file);  // already failed; the first error is the one reported
        error_report("[%s] !!! ERROR: failed to write %s: %s", "bs_sfm_read_file", path,
                     std::strerror(error));
    }
    if (std::fclose(file) != 0)
        error_report("[%s] !!! ERROR: failed to write %s: %s", "bs_sfm_read_file", path,
                     std::strerror(errno));
}
