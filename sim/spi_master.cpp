/*
 * Models the SPI master's registers in front of the flash model: writing the write-data register
 * shifts one byte through the flash, the status register reports busy for a configured number of
 * reads, and chip select drives the wire and selects or deselects the flash; misuse goes to the
 * core's violation report.
 */
#include "spi_master.h"

namespace sim {

std::uint16_t spi_master::read(std::uint16_t number)
{
    switch (number) {
    case reg::SPI_READ_DATA:
        if (_busy != 0)
            _core.violation("read of SPI read data 0x0200 while the transfer is still busy");
        break;
    case reg::SPI_STATUS: {
        // Status is read before the countdown, so with a busy length of 1 the first read shows
        // busy and the second shows idle; a stuck setting never counts down.
        std::uint16_t status = peek(number);
        if (_busy != 0 && !_busy_setting.stuck)
            --_busy;
        return status;
    }
    default:
        break;
    }
    return peek(number);
}

std::uint16_t spi_master::peek(std::uint16_t number) const
{
    if (number == reg::SPI_STATUS)
        return _busy != 0 ? SPI_BUSY : 0;
    return _regs[number];
}

void spi_master::write(std::uint16_t number, std::uint16_t value)
{
    switch (number) {
    case reg::SPI_WRITE_DATA:
        transfer(value);
        return;
    case reg::SPI_CHIP_SELECT:
        chip_select(value);
        return;
    default:
        _regs[number] = value;
        return;
    }
}

void spi_master::reset()
{
    // Deselects only when selected, so neither the wire nor the flash sees a spurious deselect.
    if (_regs[reg::SPI_CHIP_SELECT] != 0) {
        _regs[reg::SPI_CHIP_SELECT] = 0;
        _core.outputs.change(wire::chip_select, 0);
        _flash.deselect();
    }
    _busy = 0;
}

void spi_master::transfer(std::uint16_t value)
{
    // Zero clocks a byte in; 0x01nn sends its low byte.
    bool shift_out = value != 0;
    const std::uint16_t control = _regs[reg::SPI_CONTROL];
    if (shift_out && (value & 0xFF00) != SPI_SHIFT_OUT)
        _core.violation("SPI write data 0x0202 written with 0x%04x (0x01nn sends a byte, 0x0000 receives one)", value);
    if (_busy != 0)
        _core.violation("SPI transfer 0x%04x while the previous transfer is still busy", value);
    if (control != SPI_FLASH_ENABLE)
        _core.violation("SPI transfer 0x%04x while SPI control 0x0204 is 0x%04x, not 0x0019", value, control);
    if (_regs[reg::SPI_CHIP_SELECT] == 0)
        _core.violation("SPI transfer 0x%04x with chip select 0x0208 at 0 (flash not selected)", value);
    _regs[reg::SPI_WRITE_DATA] = value;
    // Whatever the flash answers becomes the read-data register.
    _regs[reg::SPI_READ_DATA] = _flash.transfer(shift_out, static_cast<std::uint8_t>(value));
    ++_core.counts.spi_transfers;
    _busy = _busy_setting.after_step();
}

void spi_master::chip_select(std::uint16_t value)
{
    if (value > 1)
        _core.violation("chip select 0x0208 written with 0x%04x (only 0 and 1 are valid)", value);
    // Rewriting the current level is ignored, so the flash never sees a repeated select.
    if (value == _regs[reg::SPI_CHIP_SELECT])
        return;
    _regs[reg::SPI_CHIP_SELECT] = value;
    _core.outputs.change(wire::chip_select, value);
    if (value != 0)
        _flash.select();
    else
        _flash.deselect();
}

} // namespace sim
