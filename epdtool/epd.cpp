// Flash writes with sector read-modify-write and read-back verification,
// and the transfers between flash and files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "epd.h"
#include "fatal.h"

namespace {

constexpr const char *SOURCE = "epd.cpp";
constexpr const char *WRITE_FUNCTION = "void bs_sfm_write(int, int, char*)";

std::unique_ptr<char[]> allocate(int size)
{
    return std::unique_ptr<char[]>(new (std::nothrow) char[static_cast<std::size_t>(size)]);
}

// For files only read: a failed close loses nothing.
struct file_closer {
    void operator()(std::FILE *file) const { (void)std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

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

        const int first = address / SECTOR_SIZE;
        const int last = (address + size - 1) / SECTOR_SIZE;
        int x = 0;
        for (int s = first; s <= last; ++s) {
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
            bs_sfm_erase_sector(base);
            for (int i = head; i < tail; ++i) {
                fatal_check(x < size, SOURCE, 195, WRITE_FUNCTION, "x < size");
                buffer[i] = data[x++];
            }
            bs_sfm_program_sector(base, buffer);
        }
        bs_sfm_write_disable();
    }

    std::unique_ptr<char[]> rd = allocate(size);
    fatal_check(rd != nullptr, SOURCE, 206, WRITE_FUNCTION, "rd != __null");
    std::puts("... verifying the serial flash memory write");
    bs_sfm_read(address, size, rd.get());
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
    file_ptr file(std::fopen(path, "rb"));
    if (!file)
        error_report("[%s] !!! ERROR: failed to open %s", "bs_sfm_write_file", path);
    std::unique_ptr<char[]> data = allocate(size);
    if (!data)
        error_report("[%s] !!! ERROR: no memory for data", "bs_sfm_write_file");
    const std::size_t wanted = static_cast<std::size_t>(size);
    if (std::fread(data.get(), 1, wanted, file.get()) != wanted)
        error_report("[%s] !!! ERROR: data read error from %s", "bs_sfm_write_file", path);
    bs_sfm_write(address, size, data.get());
}

void bs_sfm_read_file(int address, int size, const char *path)
{
    std::FILE *file = std::fopen(path, "wb");
    if (file == nullptr)
        error_report("[%s] !!! ERROR: failed to open %s", "bs_sfm_read_file", path);
    std::unique_ptr<char[]> data = allocate(size);
    if (!data)
        error_report("[%s] !!! ERROR: no memory for data", "bs_sfm_read_file");
    bs_sfm_read(address, size, data.get());

    // A dump that did not reach the disk must not look like a good one.
    const std::size_t wanted = static_cast<std::size_t>(size);
    if (std::fwrite(data.get(), 1, wanted, file) != wanted || std::fflush(file) != 0) {
        const int error = errno;
        (void)std::fclose(file);  // already failed; the first error is the one reported
        error_report("[%s] !!! ERROR: failed to write %s: %s", "bs_sfm_read_file", path,
                     std::strerror(error));
    }
    if (std::fclose(file) != 0)
        error_report("[%s] !!! ERROR: failed to write %s: %s", "bs_sfm_read_file", path,
                     std::strerror(errno));
}
