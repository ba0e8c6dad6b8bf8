/*
 * Drives the simulated controller as a host would: it maps the controller and GPIO windows, sends
 * a command word with HDC low and the data words after it with HDC high, and waits on HRDY around
 * each command. SPI flash access is layered on the SPI registers: select and deselect frame a
 * transfer, put shifts out one byte and get clocks one in. Flash operations compose these calls,
 * and erase and program finish only after the status shows WIP clear. Every wait has a bound:
 * poll_until throws after MAX_POLLS, while wait_hrdy stops at HRDY_SAMPLES without throwing.
 */
#include "host_bus.h"

#include "platform.h"
#include "register_table.h"
#include "sim.h"

#include <stdexcept>
#include <string>
#include <sys/mman.h>

namespace sim_test {
namespace {

using namespace sim::reg;
using namespace sim::gpio_reg;
using sim::flash_op::PAGE_PROGRAM;
using sim::flash_op::READ;
using sim::flash_op::READ_IDENTIFICATION;
using sim::flash_op::READ_SIGNATURE;
using sim::flash_op::READ_STATUS;
using sim::flash_op::SECTOR_ERASE;
using sim::flash_op::WRITE_DISABLE;
using sim::flash_op::WRITE_ENABLE;

// No wait of the bus is endless: a bit that never clears is a failure.
constexpr unsigned MAX_POLLS = 100000;
// One more than the 10000 samples a working controller holds HRDY low, so reaching this count
// means the line never rose.
constexpr unsigned HRDY_SAMPLES = 10001;

// Polls until `done` gives true; the polls taken. Throws after MAX_POLLS.
template <typename Done>
unsigned poll_until(const char *what, Done done)
{
    // Polls are counted from 1, so a condition already true returns 1; at most MAX_POLLS are
    // tried.
    for (unsigned polls = 1; polls <= MAX_POLLS; ++polls) {
        if (done())
            return polls;
    }
    throw std::runtime_error(std::string("gave up waiting for ") + what);
}

// A 24-bit address, high byte first; bits above 23 are dropped by the casts.
void address_bytes(host_bus &bus, std::uint32_t address)
{
    bus.put(static_cast<std::uint8_t>(address >> 16));
    bus.put(static_cast<std::uint8_t>(address >> 8));
    bus.put(static_cast<std::uint8_t>(address));
}

} // namespace

host_bus::host_bus()
    : _ep_fd(platform::open_mem()), _gpio_fd(platform::open_mem()),
      _ep(platform::map_phys(_ep_fd, sim::EP_PHYS_BASE, sim::MAP_SIZE)),
      _gpio(platform::map_phys(_gpio_fd, sim::GPIO2_PHYS_BASE, sim::MAP_SIZE))
{
    if (_ep == MAP_FAILED || _gpio == MAP_FAILED)
        throw std::runtime_error("mapping the simulated windows failed");
    // Read-modify-write sets RESET and HDC as outputs and keeps every other pin's direction.
    platform::write32(gpio(DIRECTION), platform::read32(gpio(DIRECTION)) | 1u << RESET_PIN);
    platform::write32(gpio(DIRECTION), platform::read32(gpio(DIRECTION)) | 1u << HDC_PIN);
}

host_bus::~host_bus()
{
    platform::unmap(const_cast<void *>(_ep), sim::MAP_SIZE);
    platform::unmap(const_cast<void *>(_gpio), sim::MAP_SIZE);
    platform::close_fd(_ep_fd);
    platform::close_fd(_gpio_fd);
}

volatile void *host_bus::gpio(std::uint32_t offset) const
{
    return static_cast<volatile char *>(_gpio) + offset;
}

std::uint32_t host_bus::levels()
{
    return platform::read32(gpio(LEVEL));
}

void host_bus::set(unsigned pin)
{
    platform::write32(gpio(SET), 1u << pin);
}

void host_bus::clear(unsigned pin)
{
    platform::write32(gpio(CLEAR), 1u << pin);
}

// Returns the samples taken: 1 if HRDY was already high, HRDY_SAMPLES if it never rose; callers go
// on either way.
unsigned host_bus::wait_hrdy()
{
    unsigned samples = 1;
    while ((levels() >> HRDY_PIN & 1) == 0 && samples < HRDY_SAMPLES)
        ++samples;
    return samples;
}

// HDC low marks the word as a command; setting it high afterwards makes the following words data.
void host_bus::command(std::uint16_t cmd)
{
    wait_hrdy();
    clear(HDC_PIN);
    platform::write16(_ep, cmd);
    wait_hrdy();
    set(HDC_PIN);
}

// After the command, the register number, then the value, both as data words.
void host_bus::wr(std::uint16_t reg, std::uint16_t value)
{
    command(sim::HOST_CMD_WRITE_REG);
    platform::write16(_ep, reg);
    platform::write16(_ep, value);
}

std::uint16_t host_bus::rd(std::uint16_t reg)
{
    command(sim::HOST_CMD_READ_REG);
    platform::write16(_ep, reg);
    return platform::read16(_ep);
}

void host_bus::pulse_reset()
{
    clear(RESET_PIN);
    platform::sleep_seconds(1);
    set(RESET_PIN);
}

// Powers up, sets the PLL and waits for lock, clears bit 0 of POWER_SAVE from its read-back value,
// enables the SPI flash path, and leaves chip select inactive.
void host_bus::bring_up()
{
    wr(POWER_SAVE, 0);
    wr(PLL_SETUP_0, 0x0003);
    wr(PLL_SETUP_1, 0x5949);
    wr(PLL_SETUP_2, 0x0040);
    wr(PLL_SETUP_3, 0x0000);
    poll_until("the PLL to lock", [this] { return (rd(PLL_STATUS) & sim::PLL_LOCKED) != 0; });
    wr(POWER_SAVE, rd(POWER_SAVE) & ~1u);
    wr(SPI_CONTROL, sim::SPI_FLASH_ENABLE);
    deselect();
}

void host_bus::select()
{
    wr(SPI_CHIP_SELECT, 1);
}

void host_bus::deselect()
{
    wr(SPI_CHIP_SELECT, 0);
}

void host_bus::put(std::uint8_t b)
{
    // Each byte waits until the SPI busy bit clears, so bytes never overlap.
    wr(SPI_WRITE_DATA, sim::SPI_SHIFT_OUT | b);
    poll_until("the SPI transfer", [this] { return (rd(SPI_STATUS) & sim::SPI_BUSY) == 0; });
}

std::uint8_t host_bus::get()
{
    // Writing 0 without SPI_SHIFT_OUT clocks a byte in, read back once the transfer is done.
    wr(SPI_WRITE_DATA, 0x0000);
    poll_until("the SPI transfer", [this] { return (rd(SPI_STATUS) & sim::SPI_BUSY) == 0; });
    return static_cast<std::uint8_t>(rd(SPI_READ_DATA));
}

void host_bus::write_enable()
{
    select();
    put(WRITE_ENABLE);
    deselect();
}

void host_bus::write_disable()
{
    select();
    put(WRITE_DISABLE);
    deselect();
}

// One frame, so one status poll.
std::uint8_t host_bus::status()
{
    select();
    put(READ_STATUS);
    std::uint8_t s = get();
    deselect();
    return s;
}

unsigned host_bus::wait_flash()
{
    return poll_until("the flash to finish", [this] { return (status() & sim::STATUS_WIP) == 0; });
}

std::uint8_t host_bus::signature()
{
    // Three dummy bytes follow the opcode before the signature byte.
    select();
    put(READ_SIGNATURE);
    put(0);
    put(0);
    put(0);
    std::uint8_t s = get();
    deselect();
    return s;
}

std::array<std::uint8_t, 3> host_bus::identification()
{
    select();
    put(READ_IDENTIFICATION);
    std::array<std::uint8_t, 3> id{};
    for (std::uint8_t &b : id)
        b = get();
    deselect();
    return id;
}

void host_bus::erase(std::uint32_t address)
{
    // Erase and program need WEL, so the latch is set first; both return only after wait_flash
    // sees WIP clear.
    write_enable();
    select();
    put(SECTOR_ERASE);
    address_bytes(*this, address);
    deselect();
    wait_flash();
}

void host_bus::program(std::uint32_t address, std::span<const std::uint8_t> data)
{
    write_enable();
    select();
    put(PAGE_PROGRAM);
    address_bytes(*this, address);
    // All bytes go in one frame; wrapping within the page is left to the simulated part.
    for (std::uint8_t b : data)
        put(b);
    deselect();
    wait_flash();
}

std::vector<std::uint8_t> host_bus::read(std::uint32_t address, std::size_t size)
{
    select();
    put(READ);
    address_bytes(*this, address);
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < size; ++i)
        data.push_back(get());
    deselect();
    return data;
}

std::uint16_t host_bus::i2c_step(std::uint16_t cmd, int byte)
{
    // A negative byte means the step sends no data; the status after the busy bit clears is
    // returned.
    if (byte >= 0)
        wr(I2C_DATA, static_cast<std::uint16_t>(byte));
    wr(I2C_COMMAND, cmd);
    poll_until("the I2C master", [this] { return (rd(I2C_STATUS) & sim::I2C_BUSY) == 0; });
    return rd(I2C_STATUS);
}

} // namespace sim_test
