// Drives the simulated board through the platform interface exactly the way
// the controller driver does: HRDY handshake, HDC framing, register reads and
// writes, SPI byte transfers, flash commands and I2C steps. Every wait for a
// busy bit is bounded: one that never clears throws std::runtime_error.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The model's names for its registers, bits, opcodes and pins.
#include "controller.h"
#include "gpio_block.h"
#include "register_table.h"

namespace sim_test {

namespace reg = sim::reg;
using sim::HDC_PIN;
using sim::HRDY_PIN;
using sim::RESET_PIN;

class host_bus {
public:
    // Opens, maps and makes RESET and HDC outputs.
    host_bus();
    ~host_bus();
    host_bus(const host_bus &) = delete;
    host_bus &operator=(const host_bus &) = delete;

    volatile void *port() const { return _ep; }
    volatile void *gpio(std::uint32_t offset) const;

    std::uint32_t levels();
    void set(unsigned pin);
    void clear(unsigned pin);
    // Samples HRDY until it is high, at most 10001 times; gives the samples taken.
    unsigned wait_hrdy();
    void command(std::uint16_t cmd);
    void wr(std::uint16_t reg, std::uint16_t value);
    std::uint16_t rd(std::uint16_t reg);
    void pulse_reset();
    // Sets the PLL up, waits for lock, enables the SPI master with the flash deselected.
    void bring_up();

    void select();
    void deselect();
    void put(std::uint8_t b);
    std::uint8_t get();

    void write_enable();
    void write_disable();
    std::uint8_t status();
    unsigned wait_flash();  // polls status until WIP clears; gives the polls
    std::uint8_t signature();
    // The JEDEC identification: manufacturer, memory type, capacity code.
    std::array<std::uint8_t, 3> identification();
    void erase(std::uint32_t address);
    void program(std::uint32_t address, std::span<const std::uint8_t> data);
    std::vector<std::uint8_t> read(std::uint32_t address, std::size_t size);

    // One I2C step: data byte (if given), command, busy wait; gives the status after it.
    std::uint16_t i2c_step(std::uint16_t cmd, int byte = -1);

private:
    int _ep_fd;
    int _gpio_fd;
    volatile void *_ep;
    volatile void *_gpio;
};

} // namespace sim_test
