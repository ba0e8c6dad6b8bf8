#include "host_bus.h"

#include "platform.h"

#include <stdexcept>
#include <sys/mman.h>

namespace sim_test {
namespace {

constexpr std::uint32_t LEVEL = 0x08;
constexpr std::uint32_t DIRECTION = 0x14;
constexpr std::uint32_t SET = 0x20;
constexpr std::uint32_t CLEAR = 0x2C;

void address_bytes(host_bus &bus, std::uint32_t address)
{
    bus.put(static_cast<std::uint8_t>(address >> 16));
    bus.put(static_cast<std::uint8_t>(address >> 8));
    bus.put(static_cast<std::uint8_t>(address));
}

} // namespace

host_bus::host_bus()
    : _ep_fd(platform::open_mem()), _gpio_fd(platform::open_mem()),
      _ep(platform::map_phys(_ep_fd, 0x80000000u, 4096)), _gpio(platform::map_phys(_gpio_fd, 0xD4019000u, 4096))
{
    if (_ep == MAP_FAILED || _gpio == MAP_FAILED)
        throw std::runtime_error("mapping the simulated windows failed");
    platform::write32(gpio(DIRECTION), platform::read32(gpio(DIRECTION)) | 1u << RESET);
    platform::write32(gpio(DIRECTION), platform::read32(gpio(DIRECTION)) | 1u << HDC);
}

host_bus::~host_bus()
{
    platform::unmap(const_cast<void *>(_ep), 4096);
    platform::unmap(const_cast<void *>(_gpio), 4096);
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
    while ((levels() >> HRDY & 1) == 0 && samples <= 10000)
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
    command(0x11);
    platform::write16(_ep, reg);
    platform::write16(_ep, value);
}

std::uint16_t host_bus::rd(std::uint16_t reg)
{
    command(0x10);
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
    wr(0x0006, 0);
    wr(0x0010, 0x0003);
    wr(0x0012, 0x5949);
    wr(0x0014, 0x0040);
    wr(0x0016, 0x0000);
    for (int i = 0; (rd(0x000A) & 1) == 0; ++i) {
        if (i > 1000)
            throw std::runtime_error("PLL never locked");
    }
    wr(0x0006, rd(0x0006) & ~1u);
    wr(0x0204, 0x0019);
    wr(0x0208, 0);
}

void host_bus::put(std::uint8_t b)
{
    wr(0x0202, 0x0100 | b);
    while (rd(0x0206) & 0x0008) {
    }
}

std::uint8_t host_bus::get()
{
    wr(0x0202, 0x0000);
    while (rd(0x0206) & 0x0008) {
    }
    return static_cast<std::uint8_t>(rd(0x0200));
}

void host_bus::write_enable()
{
    select();
    put(0x06);
    deselect();
}

void host_bus::write_disable()
{
    select();
    put(0x04);
    deselect();
}

std::uint8_t host_bus::status()
{
    select();
    put(0x05);
    std::uint8_t s = get();
    deselect();
    return s;
}

unsigned host_bus::wait_flash()
{
    unsigned polls = 1;
    while (status() & 1)
        ++polls;
    return polls;
}

std::uint8_t host_bus::signature()
{
    select();
    put(0xAB);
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
    put(0xD8);
    address_bytes(*this, address);
    deselect();
    wait_flash();
}

void host_bus::program(std::uint32_t address, std::span<const std::uint8_t> data)
{
    write_enable();
    select();
    put(0x02);
    address_bytes(*this, address);
    for (std::uint8_t b : data)
        put(b);
    deselect();
    wait_flash();
}

std::vector<std::uint8_t> host_bus::read(std::uint32_t address, std::size_t size)
{
    select();
    put(0x03);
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
        wr(0x021E, static_cast<std::uint16_t>(byte));
    wr(0x021A, cmd);
    while (rd(0x0218) & 1) {
    }
    return rd(0x0218);
}

} // namespace sim_test
