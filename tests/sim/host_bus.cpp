#include "host_bus.h"

#include "platform.h"
#include "register_table.h"

#include <stdexcept>
#include <string>
#include <sys/mman.h>

namespace sim_test {
namespace {

using namespace sim::reg;

// The SoC's GPIO block: register offsets.
constexpr std::uint32_t LEVEL = 0x08;
constexpr std::uint32_t DIRECTION = 0x14;
constexpr std::uint32_t SET = 0x20;
constexpr std::uint32_t CLEAR = 0x2C;

// Physical windows the board is reached through.
constexpr std::uint32_t CONTROLLER_WINDOW = 0x80000000u;
constexpr std::uint32_t GPIO_WINDOW = 0xD4019000u;
constexpr std::size_t WINDOW_SIZE = 4096;

// Host commands; the controller registers are the model's own names.
constexpr std::uint16_t CMD_READ_REG = 0x10;
constexpr std::uint16_t CMD_WRITE_REG = 0x11;

constexpr std::uint16_t PLL_LOCKED = 0x0001;
constexpr std::uint16_t SPI_SHIFT_OUT = 0x0100; // with the byte in SPI_WRITE_DATA
constexpr std::uint16_t SPI_BUSY = 0x0008;
constexpr std::uint16_t SPI_MASTER_ON = 0x0019;
constexpr std::uint16_t I2C_BUSY = 0x0001;

// Flash opcodes and status bits.
constexpr std::uint8_t FLASH_PROGRAM = 0x02;
constexpr std::uint8_t FLASH_READ = 0x03;
constexpr std::uint8_t FLASH_WRITE_DISABLE = 0x04;
constexpr std::uint8_t FLASH_READ_STATUS = 0x05;
constexpr std::uint8_t FLASH_WRITE_ENABLE = 0x06;
constexpr std::uint8_t FLASH_SIGNATURE = 0xAB;
constexpr std::uint8_t FLASH_ERASE_SECTOR = 0xD8;
constexpr std::uint8_t FLASH_BUSY = 0x01;

// No wait of the bus is endless: a bit that never clears is a failure.
constexpr unsigned MAX_POLLS = 100000;
constexpr unsigned HRDY_SAMPLES = 10001;

// Polls until `done` gives true; the polls taken. Throws after MAX_POLLS.
template <typename Done>
unsigned poll_until(const char *what, Done done)
{
    for (unsigned polls = 1; polls <= MAX_POLLS; ++polls) {
        if (done())
            return polls;
    }
    throw std::runtime_error(std::string("gave up waiting for ") + what);
}

void address_bytes(host_bus &bus, std::uint32_t address)
{
    bus.put(static_cast<std::uint8_t>(address >> 16));
    bus.put(static_cast<std::uint8_t>(address >> 8));
    bus.put(static_cast<std::uint8_t>(address));
}

} // namespace

host_bus::host_bus()
    : _ep_fd(platform::open_mem()), _gpio_fd(platform::open_mem()),
      _ep(platform::map_phys(_ep_fd, CONTROLLER_WINDOW, WINDOW_SIZE)),
      _gpio(platform::map_phys(_gpio_fd, GPIO_WINDOW, WINDOW_SIZE))
{
    if (_ep == MAP_FAILED || _gpio == MAP_FAILED)
        throw std::runtime_error("mapping the simulated windows failed");
    platform::write32(gpio(DIRECTION), platform::read32(gpio(DIRECTION)) | 1u << RESET);
    platform::write32(gpio(DIRECTION), platform::read32(gpio(DIRECTION)) | 1u << HDC);
}

host_bus::~host_bus()
{
    platform::unmap(const_cast<void *>(_ep), WINDOW_SIZE);
    platform::unmap(const_cast<void *>(_gpio), WINDOW_SIZE);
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

unsigned host_bus::wait_hrdy()
{
    unsigned samples = 1;
    while ((levels() >> HRDY & 1) == 0 && samples < HRDY_SAMPLES)
        ++samples;
    return samples;
}

void host_bus::command(std::uint16_t cmd)
{
    wait_hrdy();
    clear(HDC);
    platform::write16(_ep, cmd);
    wait_hrdy();
    set(HDC);
}

void host_bus::wr(std::uint16_t reg, std::uint16_t value)
{
    command(CMD_WRITE_REG);
    platform::write16(_ep, reg);
    platform::write16(_ep, value);
}

std::uint16_t host_bus::rd(std::uint16_t reg)
{
    command(CMD_READ_REG);
    platform::write16(_ep, reg);
    return platform::read16(_ep);
}

void host_bus::pulse_reset()
{
    clear(RESET);
    platform::sleep_seconds(1);
    set(RESET);
}

void host_bus::bring_up()
{
    wr(POWER_SAVE, 0);
    wr(PLL_SETUP_0, 0x0003);
    wr(PLL_SETUP_1, 0x5949);
    wr(PLL_SETUP_2, 0x0040);
    wr(PLL_SETUP_3, 0x0000);
    poll_until("the PLL to lock", [this] { return (rd(PLL_STATUS) & PLL_LOCKED) != 0; });
    wr(POWER_SAVE, rd(POWER_SAVE) & ~1u);
    wr(SPI_CONTROL, SPI_MASTER_ON);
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
    wr(SPI_WRITE_DATA, SPI_SHIFT_OUT | b);
    poll_until("the SPI transfer", [this] { return (rd(SPI_STATUS) & SPI_BUSY) == 0; });
}

std::uint8_t host_bus::get()
{
    wr(SPI_WRITE_DATA, 0x0000);
    poll_until("the SPI transfer", [this] { return (rd(SPI_STATUS) & SPI_BUSY) == 0; });
    return static_cast<std::uint8_t>(rd(SPI_READ_DATA));
}

void host_bus::write_enable()
{
    select();
    put(FLASH_WRITE_ENABLE);
    deselect();
}

void host_bus::write_disable()
{
    select();
    put(FLASH_WRITE_DISABLE);
    deselect();
}

std::uint8_t host_bus::status()
{
    select();
    put(FLASH_READ_STATUS);
    std::uint8_t s = get();
    deselect();
    return s;
}

unsigned host_bus::wait_flash()
{
    return poll_until("the flash to finish", [this] { return (status() & FLASH_BUSY) == 0; });
}

std::uint8_t host_bus::signature()
{
    select();
    put(FLASH_SIGNATURE);
    put(0);
    put(0);
    put(0);
    std::uint8_t s = get();
    deselect();
    return s;
}

void host_bus::erase(std::uint32_t address)
{
    write_enable();
    select();
    put(FLASH_ERASE_SECTOR);
    address_bytes(*this, address);
    deselect();
    wait_flash();
}

void host_bus::program(std::uint32_t address, std::span<const std::uint8_t> data)
{
    write_enable();
    select();
    put(FLASH_PROGRAM);
    address_bytes(*this, address);
    for (std::uint8_t b : data)
        put(b);
    deselect();
    wait_flash();
}

std::vector<std::uint8_t> host_bus::read(std::uint32_t address, std::size_t size)
{
    select();
    put(FLASH_READ);
    address_bytes(*this, address);
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; i < size; ++i)
        data.push_back(get());
    deselect();
    return data;
}

std::uint16_t host_bus::i2c_step(std::uint16_t cmd, int byte)
{
    if (byte >= 0)
        wr(I2C_DATA, static_cast<std::uint16_t>(byte));
    wr(I2C_COMMAND, cmd);
    poll_until("the I2C master", [this] { return (rd(I2C_STATUS) & I2C_BUSY) == 0; });
    return rd(I2C_STATUS);
}

} // namespace sim_test
