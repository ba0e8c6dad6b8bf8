/*
 * Maps the controller's host-bus window and the SoC GPIO block from the memory device, then builds
 * register reads, register writes and bare commands on them. Construction maps both regions and
 * makes RESET and HDC outputs; destruction unmaps them and closes both descriptors. Every register
 * access starts with command_phase: wait for HRDY, drive HDC low, write the 16-bit command to the
 * data port, wait for HRDY again, then raise HDC. After that, the register number and data pass
 * through the same port. rd_reg runs the read transaction twice and keeps the second result, while
 * send_cmd leaves HDC low after its command.
 */
#include "epd_chip.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>

#include "fatal.h"
#include "fatal_sites.h"
#include "platform.h"

namespace {

// Reads of HRDY after the first one. wait_hrdy makes at most 10001 reads in all, with no time
// limit.
constexpr int HRDY_EXTRA_SAMPLES = 10000;

// Adds a byte offset to a mapping through an integer, so offsets count in bytes whatever the
// pointer type.
void *at(void *base, std::uintptr_t offset)
{
    return reinterpret_cast<void *>(reinterpret_cast<std::uintptr_t>(base) + offset);
}

// Gives the pointer as an integer for the %jx conversions in the log lines.
std::uintmax_t address_of(const void *p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

} // namespace

// These values mean nothing is open or mapped yet. do_mmap aborts on any failure, so a constructed
// object always holds both mappings.
bs_chip::bs_chip() : _ep_fd(-1), _gpio2_fd(-1), _ep_map(MAP_FAILED), _gpio2_map(MAP_FAILED)
{
    do_mmap();
}

bs_chip::~bs_chip()
{
    undo_mmap();
}

void bs_chip::do_mmap()
{
    // Opens the memory device once per mapping, so each region has its own descriptor.
    _ep_fd = platform::open_mem();
    fatal_check(_ep_fd >= 0, fatal_sites::EP_FD_OPEN);
    _gpio2_fd = platform::open_mem();
    fatal_check(_gpio2_fd >= 0, fatal_sites::GPIO2_FD_OPEN);

    std::printf("open_gpio: _ep_fd = 0x%x, ep_pgoff = %d (0x%x)\n", static_cast<unsigned>(_ep_fd),
                static_cast<int>(EP_PHYS_BASE), EP_PHYS_BASE);
    std::printf("         : _gpio2_fd = 0x%x, gpio2_pgoff = %d (0x%x)\n",
                static_cast<unsigned>(_gpio2_fd), static_cast<int>(GPIO2_PHYS_BASE), GPIO2_PHYS_BASE);

    _ep_map = platform::map_phys(_ep_fd, EP_PHYS_BASE, MAP_SIZE);
    // errno is saved right after each map call, because the next call or a printf could change it;
    // it is only printed when that mapping failed.
    int ep_errno = errno;
    _gpio2_map = platform::map_phys(_gpio2_fd, GPIO2_PHYS_BASE, MAP_SIZE);
    int gpio2_errno = errno;

    std::printf("open_gpio: _ep_map      = 0x%jx\n", address_of(_ep_map));
    std::printf("         : _gpio2_map   = 0x%jx\n", address_of(_gpio2_map));
    // The reasons are printed before fatal_check, because fatal_check aborts on the first failed
    // mapping.
    if (_ep_map == MAP_FAILED)
        std::fprintf(stderr, "_ep_map errno: %s\n", std::strerror(ep_errno));
    if (_gpio2_map == MAP_FAILED)
        std::fprintf(stderr, "_gpio2_map errno: %s\n", std::strerror(gpio2_errno));
    fatal_check(_ep_map != MAP_FAILED, fatal_sites::EP_MAPPED);
    fatal_check(_gpio2_map != MAP_FAILED, fatal_sites::GPIO2_MAPPED);

    // All three lines sit in the same GPIO block and differ only by bit, indexed by pin_index.
    _pins[RESET] = {_gpio2_map, RESET_PIN};
    _pins[HDC] = {_gpio2_map, HDC_PIN};
    _pins[HRDY] = {_gpio2_map, HRDY_PIN};

    // RESET and HDC become outputs at their current levels; HRDY stays an input.
    void *direction = at(_gpio2_map, gpio_reg::DIRECTION);
    // Read-modify-write of the direction register, one pin at a time, so the other pins keep their
    // directions.
    platform::write32(direction, platform::read32(direction) | (1u << RESET_PIN));
    platform::write32(direction, platform::read32(direction) | (1u << HDC_PIN));

    std::printf("         : HRDY.base,bit  = 0x%jx, %d\n", address_of(_pins[HRDY].base),
                static_cast<int>(_pins[HRDY].bit));
    std::printf("         : RESET.base,bit = 0x%jx, %d\n", address_of(_pins[RESET].base),
                static_cast<int>(_pins[RESET].bit));
    std::printf("         : HDC.base,bit   = 0x%jx, %d\n", address_of(_pins[HDC].base),
                static_cast<int>(_pins[HDC].bit));
}

void bs_chip::undo_mmap()
{
    // A failed unmap aborts; the closes after it cannot fail the tool.
    fatal_check(platform::unmap(_ep_map, MAP_SIZE) == 0, fatal_sites::EP_UNMAPPED);
    fatal_check(platform::unmap(_gpio2_map, MAP_SIZE) == 0, fatal_sites::GPIO2_UNMAPPED);
    // Nothing is left to do about a failed close at exit.
    (void)platform::close_fd(_ep_fd);
    (void)platform::close_fd(_gpio2_fd);
}

int bs_chip::gpio_level(int pin)
{
    const pin_entry &p = _pins[pin];
    // Shifts the pin's bit down and masks it: for HRDY, pin 17, the result is (LEVEL >> 17) & 1.
    return static_cast<int>((platform::read32(at(p.base, gpio_reg::LEVEL)) >> p.bit) & 1u);
}

void bs_chip::gpio_set(int pin)
{
    const pin_entry &p = _pins[pin];
    // Writes only this pin's mask, for example 1 << 16 = 0x10000 for HDC, then lets the line
    // settle.
    platform::write32(at(p.base, gpio_reg::SET), 1u << p.bit);
    platform::settle();
}

void bs_chip::gpio_clear(int pin)
{
    const pin_entry &p = _pins[pin];
    platform::write32(at(p.base, gpio_reg::CLEAR), 1u << p.bit);
    platform::settle();
}

int bs_chip::wait_hrdy()
{
    // A controller that never gets ready only slows the transfer down.
    int level = gpio_level(HRDY);
    // Returns the last level read; 0 means the budget ran out. The callers in this file ignore the
    // result.
    for (int samples = 0; level == 0 && samples < HRDY_EXTRA_SAMPLES; ++samples)
        level = gpio_level(HRDY);
    return level;
}

void bs_chip::command_phase(std::uint16_t cmd)
{
    // The command word goes out with HDC low. Raising HDC afterwards marks the words that follow
    // as data.
    wait_hrdy();
    gpio_clear(HDC);
    platform::write16(_ep_map, cmd);
    wait_hrdy();
    gpio_set(HDC);
}

void bs_chip::wr_reg(std::uint16_t reg, std::uint16_t value)
{
    // Three words on the port: the write command 0x11, the register number, the value.
    command_phase(HOST_CMD_WRITE_REG);
    platform::write16(_ep_map, reg);
    platform::write16(_ep_map, value);
}

std::uint16_t bs_chip::read_transaction(std::uint16_t reg)
{
    // The read command 0x10 and the register number go out; the next read of the port gives the
    // data word.
    command_phase(HOST_CMD_READ_REG);
    platform::write16(_ep_map, reg);
    return platform::read16(_ep_map);
}

std::uint16_t bs_chip::rd_reg(std::uint16_t reg)
{
    // The first transaction primes the controller's read path; only the
    // second one's data is good.
    (void)read_transaction(reg);
    return read_transaction(reg);
}

void bs_chip::send_cmd(std::uint16_t cmd)
{
    // Unlike command_phase, HDC is left low after the command.
    wait_hrdy();
    gpio_clear(HDC);
    platform::write16(_ep_map, cmd);
    wait_hrdy();
}

void bs_chip::pulse_reset()
{
    // RESET is held low for at least one second. sleep_seconds returns the time left after an
    // interruption, and the loop sleeps that remainder.
    gpio_clear(RESET);
    // The pulse keeps its full length: a caught signal is acted on after it.
    unsigned left = 1;
    while ((left = platform::sleep_seconds(left)) > 0) {
    }
    gpio_set(RESET);
}

bool bs_chip::try_hold()
{
    // True only when platform::hold_controller returns 0 on the controller's descriptor.
    return platform::hold_controller(_ep_fd) == 0;
}

bool bs_chip::is_device_file(int fd, const char *path) const
{
    // Compares the given descriptor against the one used for the controller mapping.
    return platform::is_device_file(_ep_fd, fd, path);
}

void bs_chip::test_mmap()
{
    // The first check expects the reset values, so it holds only when nothing has written the
    // scratch registers since reset. Any mismatch aborts with that read's site.
    wr_reg(reg::SCRATCH_0, SCRATCH_0_AFTER_RESET);
    wr_reg(reg::SCRATCH_1, SCRATCH_1_AFTER_RESET);
    fatal_check(rd_reg(reg::SCRATCH_0) == SCRATCH_0_AFTER_RESET, fatal_sites::SCRATCH_0_FIRST);
    fatal_check(rd_reg(reg::SCRATCH_1) == SCRATCH_1_AFTER_RESET, fatal_sites::SCRATCH_1_FIRST);
    // A second, different pair of patterns is written and read back, so the check does not pass
    // just because the registers still hold their reset values.
    wr_reg(reg::SCRATCH_0, 0xFEDC);
    wr_reg(reg::SCRATCH_1, 0xBA98);
    fatal_check(rd_reg(reg::SCRATCH_0) == 0xFEDC, fatal_sites::SCRATCH_0_SECOND);
    fatal_check(rd_reg(reg::SCRATCH_1) == 0xBA98, fatal_sites::SCRATCH_1_SECOND);
}
