// The controller's SPI master: byte transfers to and from the flash through
// its data, control, status and chip-select registers.
#pragma once

#include "core.h"
#include "flash_chip.h"
#include "peripheral.h"

#include <cstdint>

namespace sim {

constexpr std::uint16_t SPI_FLASH_ENABLE = 0x0019;  // control value that runs the flash interface
constexpr std::uint16_t SPI_BUSY = 0x0008;          // status: a transfer is in progress
constexpr std::uint16_t SPI_SHIFT_OUT = 0x0100;     // write data: send the low byte; 0x0000 receives one

class spi_master final : public peripheral {
public:
    spi_master(core &c, register_file &regs, flash_chip &flash)
        : peripheral(c, regs), _flash(flash), _busy_setting{c.cfg.spi_busy, c.cfg.fault.spi_busy}
    {
    }

    std::uint16_t read(std::uint16_t number) override;
    std::uint16_t peek(std::uint16_t number) const override;
    void write(std::uint16_t number, std::uint16_t value) override;
    void reset() override;  // deselects the flash

private:
    flash_chip &_flash;
    const busy_setting _busy_setting;
    unsigned _busy = 0;  // status reads that still show busy

    void transfer(std::uint16_t value);
    void chip_select(std::uint16_t value);
};

} // namespace sim
