// The platform interface on top of the hardware model.  Mappings are not
// memory: a window's "address" is its physical base, which the bus access
// functions decode.  Descriptors are real (of /dev/null), so they are
// numbered as they would be on the device.
#include "platform.h"

#include "machine.h"
#include "platform_sim.h"
#include "same_file.h"
#include "trace_file.h"
#include "vcd_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <string>
#include <unistd.h>

namespace {

// Plain data only: zero-initialised before any constructor runs.
struct os_state {
    static constexpr unsigned MAX_FDS = 16;
    int fds[MAX_FDS];
    unsigned fd_count;
    bool controller_mapped;
    bool gpio_mapped;
};
os_state os;

bool is_mem_fd(int fd)
{
    for (unsigned i = 0; i < os.fd_count; ++i) {
        if (os.fds[i] == fd)
            return true;
    }
    return false;
}

void forget_fd(int fd)
{
    for (unsigned i = 0; i < os.fd_count; ++i) {
        if (os.fds[i] == fd) {
            os.fds[i] = os.fds[--os.fd_count];
            return;
        }
    }
}

bool in_window(std::uintptr_t address, std::uint32_t base)
{
    return address >= base && address - base < sim::MAP_SIZE;
}

} // namespace

namespace sim {

void bad_access(std::uintptr_t address, unsigned width, bool store)
{
    const sim::core &c = sim::machine::get().state();
    const char *what = store ? "store to" : "load from";
    auto a = static_cast<unsigned long>(address);
    bool controller = in_window(address, sim::EP_PHYS_BASE);
    bool gpio = in_window(address, sim::GPIO2_PHYS_BASE);
    if ((controller && !os.controller_mapped) || (gpio && !os.gpio_mapped) || (!controller && !gpio))
        c.violation("%u-bit %s 0x%08lx, which is not inside a mapped window", width, what, a);
    if (controller && width != 16)
        c.violation("%u-bit %s 0x%08lx: the controller takes 16-bit accesses of its data port only", width, what, a);
    if (controller)
        c.violation("%u-bit %s 0x%08lx: only the data port at offset 0 of the controller window is decoded",
                    width, what, a);
    if (width != 32)
        c.violation("%u-bit %s 0x%08lx: the GPIO block takes 32-bit accesses only", width, what, a);
    const char *name = "no register";
    switch (address - sim::GPIO2_PHYS_BASE) {
    case sim::gpio_reg::LEVEL: name = "the level register, read only"; break;
    case sim::gpio_reg::SET: name = "the set register, write only"; break;
    case sim::gpio_reg::CLEAR: name = "the clear register, write only"; break;
    default: break;
    }
    c.violation("32-bit %s GPIO 0x%08lx (offset 0x%02lx: %s)", what, a,
                static_cast<unsigned long>(address - sim::GPIO2_PHYS_BASE), name);
}

// 32-bit accesses other than an HRDY sample or a line's SET / CLEAR.
[[gnu::noinline]] std::uint32_t other_read32(std::uintptr_t a)
{
    sim::machine &m = sim::machine::get();
    if (os.gpio_mapped && a == sim::GPIO2_PHYS_BASE + sim::gpio_reg::DIRECTION)
        return m.gpio_direction();
    sim::bad_access(a, 32, false);
}

[[gnu::noinline]] void other_write32(std::uintptr_t a, std::uint32_t value)
{
    sim::machine &m = sim::machine::get();
    if (!os.gpio_mapped || a != sim::GPIO2_PHYS_BASE + sim::gpio_reg::DIRECTION)
        sim::bad_access(a, 32, true);
    m.gpio_store(sim::gpio_reg::DIRECTION, value);
}

} // namespace sim

namespace platform {

int open_mem()
{
    const sim::core &c = sim::machine::get().state();
    if (c.cfg.fault.no_mem) {
        errno = EACCES;
        return -1;
    }
    int fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0 && os.fd_count < os_state::MAX_FDS)
        os.fds[os.fd_count++] = fd;
    return fd;
}

void *map_phys(int fd, std::uint32_t phys, std::size_t length)
{
    const sim::core &c = sim::machine::get().state();
    if (!is_mem_fd(fd)) {
        errno = EBADF;
        return MAP_FAILED;
    }
    bool controller = phys == sim::EP_PHYS_BASE;
    if ((!controller && phys != sim::GPIO2_PHYS_BASE) || length != sim::MAP_SIZE)
        c.violation("mapping of %zu bytes at physical 0x%08x (only 0x80000000 and 0xd4019000, 4096 bytes each, exist)",
                    length, phys);
    if (controller ? c.cfg.fault.ep_map : c.cfg.fault.gpio_map) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    (controller ? os.controller_mapped : os.gpio_mapped) = true;
    return reinterpret_cast<void *>(static_cast<std::uintptr_t>(phys));
}

int unmap(void *address, std::size_t length)
{
    auto a = reinterpret_cast<std::uintptr_t>(address);
    bool *mapped = a == sim::EP_PHYS_BASE ? &os.controller_mapped
                   : a == sim::GPIO2_PHYS_BASE     ? &os.gpio_mapped
                                             : nullptr;
    if (mapped == nullptr || !*mapped || length != sim::MAP_SIZE) {
        errno = EINVAL;
        return -1;
    }
    const sim::faults &f = sim::machine::get().state().cfg.fault;
    if (mapped == &os.controller_mapped ? f.ep_unmap : f.gpio_unmap) {
        errno = EINVAL;
        return -1;
    }
    *mapped = false;
    return 0;
}

int close_fd(int fd)
{
    int result = ::close(fd);
    if (result == 0)
        forget_fd(fd);
    return result;
}

// A mapped window means the machine is built: the accesses inside one take
// it as it is.
std::uint16_t read16(const volatile void *address)
{
    auto a = reinterpret_cast<std::uintptr_t>(address);
    if (a != sim::EP_PHYS_BASE || !os.controller_mapped) [[unlikely]]
        sim::bad_access(a, 16, false);
    return sim::machine::mapped().port_load();
}

void write16(volatile void *address, std::uint16_t value)
{
    auto a = reinterpret_cast<std::uintptr_t>(address);
    if (a != sim::EP_PHYS_BASE || !os.controller_mapped) [[unlikely]]
        sim::bad_access(a, 16, true);
    sim::machine::mapped().port_store(value);
}

// The HRDY sample and the SET / CLEAR of HDC are most of a run's bus
// accesses: they stay inline, anything else goes out of line.
std::uint32_t read32(const volatile void *address)
{
    auto a = reinterpret_cast<std::uintptr_t>(address);
    if (a == sim::GPIO2_PHYS_BASE + sim::gpio_reg::LEVEL && os.gpio_mapped) [[likely]]
        return sim::machine::mapped().gpio_levels();
    return sim::other_read32(a);
}

void write32(volatile void *address, std::uint32_t value)
{
    auto a = reinterpret_cast<std::uintptr_t>(address);
    if ((a == sim::GPIO2_PHYS_BASE + sim::gpio_reg::SET || a == sim::GPIO2_PHYS_BASE + sim::gpio_reg::CLEAR) && os.gpio_mapped)
        [[likely]] {
        sim::machine::mapped().gpio_store(static_cast<std::uint32_t>(a - sim::GPIO2_PHYS_BASE), value);
        return;
    }
    sim::other_write32(a, value);
}

unsigned sleep_seconds(unsigned seconds)
{
    return sim::machine::get().sleep(seconds);
}

// Two runs on one flash image share one device: the hold is a lock on the
// image file.  A flash that lives in memory only is never shared.  The run
// begins with the hold: a run refused before it (its command line, another
// run holding the device) leaves the model's outputs as they were.
int hold_controller(int fd)
{
    if (!is_mem_fd(fd)) {
        errno = EBADF;
        return -1;
    }
    sim::machine &m = sim::machine::get();
    const int held = m.flash().hold_image();
    if (held == 0)
        m.begin_run();
    return held;
}

// The model's device is the flash image: an output written there would
// replace the flash.  Nor may the output be one of the model's own files,
// where the tool's data and the model's lines would overwrite each other.
// The model refuses the run, as it refuses any misuse.
bool is_device_file(int device_fd, int output_fd, const char *path)
{
    sim::core &c = sim::machine::get().state();
    if (!is_mem_fd(device_fd)) {
        errno = EBADF;
        return false;
    }
    const sim::file_identity output = sim::open_file(output_fd);
    if (output == sim::named_file(c.cfg.flash_path))
        c.fail("the output file %s is the flash image", path);
    if (c.outputs.trace && output == sim::open_file(c.outputs.trace->descriptor()))
        c.fail("the output file %s is the trace file (EPDSIM_TRACE=%s)", path, c.cfg.trace_path.c_str());
    if (c.outputs.vcd && output == sim::open_file(c.outputs.vcd->descriptor()))
        c.fail("the output file %s is the value change dump (EPDSIM_VCD=%s)", path, c.cfg.vcd_path.c_str());
    if (output == sim::named_file(c.report.path())) {
        // A report written now would replace what the file held before the
        // run: the refusal leaves it as it was.
        const std::string report = c.report.path();
        c.report.drop();
        c.fail("the output file %s is the run report (EPDSIM_REPORT=%s)", path, report.c_str());
    }
    return false;
}

// The image is the unit: its journal lives beside it, so that a run on
// another image never finds it.
const char *journal_directory()
{
    static std::string directory;
    const sim::core &c = sim::machine::get().state();
    if (c.cfg.flash_path.empty())
        return nullptr;
    directory = c.cfg.flash_path + ".journal";
    return directory.c_str();
}

void settle()
{
    sim::machine::get().settle();
}

std::uint64_t clock_ms()
{
    return sim::machine::get().state().clock.now / 1000000u;
}

} // namespace platform
