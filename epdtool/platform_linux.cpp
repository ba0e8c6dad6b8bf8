// The platform on the device: /dev/mem, real mappings, real bus cycles.
#include "platform.h"
#include "platform_linux.h"

#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

int open_mem()
{
    return ::open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
}

void *map_phys(int fd, std::uint32_t phys, std::size_t length)
{
    // The physical address is the offset into /dev/mem, so it must be page-aligned; a failure
    // gives MAP_FAILED, not null.
    return ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(phys));
}

int unmap(void *address, std::size_t length)
{
    return ::munmap(address, length);
}

int close_fd(int fd)
{
    return ::close(fd);
}

std::uint16_t read16(const volatile void *address)
{
    return *static_cast<const volatile std::uint16_t *>(address);
}

void write16(volatile void *address, std::uint16_t value)
{
    *static_cast<volatile std::uint16_t *>(address) = value;
}

std::uint32_t read32(const volatile void *address)
{
    return *static_cast<const volatile std::uint32_t *>(address);
}

void write32(volatile void *address, std::uint32_t value)
{
    *static_cast<volatile std::uint32_t *>(address) = value;
}

unsigned sleep_seconds(unsigned seconds)
{
    timespec left{static_cast<time_t>(seconds), 0};
    // nanosleep leaves the unslept time in `left`, and a partial second rounds up: 2.3 seconds
    // left gives 3, while 0 means the whole sleep ran.
    if (::nanosleep(&left, &left) == 0)
        return 0;
    // EINTR is the only failure of a valid request.
    return static_cast<unsigned>(left.tv_sec) + (left.tv_nsec > 0 ? 1u : 0u);
}

int hold_controller(int fd)
{
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of waiting.
    return ::flock(fd, LOCK_EX | LOCK_NB);
}

bool is_device_file(int device_fd, int output_fd, const char * /*path*/)
{
    struct stat device {};
    struct stat output {};
    if (::fstat(device_fd, &device) != 0 || ::fstat(output_fd, &output) != 0)
        return false;  // a descriptor that cannot be looked at names nothing
    // Two character devices match by device number even as different inodes, such as another node
    // for the same device; anything else matches by inode.
    if (S_ISCHR(device.st_mode) && S_ISCHR(output.st_mode))
        return device.st_rdev == output.st_rdev;
    return device.st_dev == output.st_dev && device.st_ino == output.st_ino;
}

const char *journal_directory()
{
    return "/var/lib/epdtool";
}

std::uint64_t clock_ms()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for CLOCK_MONOTONIC
    // For example, 5 s and 250000000 ns give 5250.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

volatile unsigned settle_spin_sum;

void settle()
{
    // The volatile sum keeps the compiler from dropping the loop; the delay is a count of
    // iterations, not a measured time.
    settle_spin_sum = 0;
    for (unsigned i = 0; i < SETTLE_SPIN_ITERATIONS; ++i)
        settle_spin_sum = settle_spin_sum + i;
}

} // namespace platform
