// The controller's SPI master: byte transfers to and from the flash through
// its data, control, status and chip-select registers.
#pragma once

#include "core.h"
#include "flash_chip.h"
#include "register_table.h"

#include <cstdint>

namespace sim {

constexpr std::uint16_t SPI_ENABLED = 0x0019;     // control value that runs the flash interface
constexpr std::uint16_t SPI_BUSY_BIT = 0x0008;    // status: a transfer is in progress
constexpr std::uint16_t SPI_SEND = 0x0100;        // write data: send the low byte; 0x0000 receives one

class spi_master {
public:
    spi_master(core &c, register_file &regs, flash_chip &flash) : _core(c), _regs(regs), _flash(flash) {}

    // A host read of one of its registers, with the side effects of a read.
    std::uint16_t read(std::uint16_t number);
    // The value without side effects.
    std::uint16_t peek(std::uint16_t number) const;
    // A host write of one of its registers.
    void write(std::uint16_t number, std::uint16_t value);
    // Controller reset: the flash is deselected; the registers are reset with the others.
    void reset();

private:
    core &_core;
    register_file &_regs;
    flash_chip &_flash;
    unsigned _busy = 0;  // status reads that still show busy

    void transfer(std::uint16_t value);
    void chip_select(std::uint16_t value);
};

} // namespace sim
