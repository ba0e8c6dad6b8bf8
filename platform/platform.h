// The one door between the controller driver and the machine it runs on.
//
// Two implementations exist and the linker picks one: platform_linux.cpp
// (real /dev/mem, real mappings, real sleep) for the device build, and the
// simulator in sim/ for epdtool-sim.  Nothing above this interface knows
// which one it got.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// open("/dev/mem", O_RDWR | O_SYNC).  Gives the descriptor, or -1 with errno set.
int open_mem();

// A shared read-write mapping of `length` bytes of physical memory at `phys`
// through descriptor `fd`.  Gives MAP_FAILED with errno set on failure.
void *map_phys(int fd, std::uint32_t phys, std::size_t length);

// munmap / close; 0 on success, -1 with errno set on failure.
int unmap(void *address, std::size_t length);
int close_fd(int fd);

// Single volatile bus accesses of the stated width.
std::uint16_t read16(const volatile void *address);
void write16(volatile void *address, std::uint16_t value);
std::uint32_t read32(const volatile void *address);
void write32(volatile void *address, std::uint32_t value);

// Whole-second pause.  A caught signal cuts it short: gives the seconds
// still to sleep then (rounded up), 0 when the pause is over.
unsigned sleep_seconds(unsigned seconds);

// Takes the device-wide hold on the controller through `fd` (a descriptor
// of /dev/mem): an advisory lock that the kernel drops when the process
// ends, however it ends.  0 on success; -1 with errno EWOULDBLOCK when
// another process holds it, or another errno on failure.
int hold_controller(int fd);

// Whether the open output `output_fd` is the device behind `device_fd` (a
// descriptor of /dev/mem): a dump written there would land in the machine's
// memory.  Compared by identity (device number, or device and inode), never
// by name; `path` is what the user named, for a report only.
bool is_device_file(int device_fd, int output_fd, const char *path);

// Where a sector rewrite keeps its journal when EPDTOOL_JOURNAL_DIR names
// no directory: a directory that survives a power cut (on the device
// /var/lib/epdtool; on the model the directory beside the flash image, the
// image being the unit).  Null when the flash itself does not outlive the
// run, and so needs no journal.
const char *journal_directory();

// Monotonic milliseconds, for time limits of busy polls.
std::uint64_t clock_ms();

// The pause after a GPIO line is driven, before the next bus cycle: on the
// device a spin of exactly 50 iterations, on the model its device time.
void settle();

} // namespace platform
