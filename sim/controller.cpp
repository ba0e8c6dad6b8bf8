#include "controller.h"

namespace sim {
namespace {

enum class access : std::uint8_t { none, read_only, write_only, read_write };

access access_of(std::uint16_t number)
{
    switch (number) {
    case reg::REVISION:
    case reg::PRODUCT:
    case reg::VARIANT:
    case reg::PLL_STATUS:
    case reg::SPI_READ_DATA:
    case reg::SPI_STATUS:
    case reg::I2C_STATUS:
        return access::read_only;
    case reg::SPI_WRITE_DATA:
    case reg::I2C_COMMAND:
        return access::write_only;
    case reg::POWER_SAVE:
    case reg::PLL_SETUP_0:
    case reg::PLL_SETUP_1:
    case reg::PLL_SETUP_2:
    case reg::PLL_SETUP_3:
    case reg::CLOCK_SETUP:
    case reg::SPI_CONTROL:
    case reg::SPI_CHIP_SELECT:
    case reg::I2C_DATA:
    case reg::PANEL_POWER:
    case reg::SCRATCH_0:
    case reg::SCRATCH_1:
        return access::read_write;
    default:
        return access::none;
    }
}

constexpr std::uint16_t PLL_REQUIRED[4] = {0x0003, 0x5949, 0x0040, 0x0000};
constexpr unsigned PLL_ALL = 0xF;

} // namespace

controller::controller(core &c, flash_chip &flash, i2c_device &device)
    : _core(c), _flash(flash), _device(device), _hrdy(!c.cfg.fault.hrdy_stuck)
{
}

void controller::update_hrdy()
{
    bool level = !_core.cfg.fault.hrdy_stuck && !_in_reset && _hrdy_pending == 0;
    if (level == _hrdy)
        return;
    _hrdy = level;
    if (_core.trace)
        _core.note("gpio HRDY %d", level ? 1 : 0);
    _core.change(wire::hrdy, level ? 1 : 0);
}

void controller::reset_line(bool high)
{
    if (!high) {
        _in_reset = true;
        update_hrdy();
        return;
    }
    if (!_in_reset)
        return;
    reset_registers();
    _in_reset = false;
    update_hrdy();
}

void controller::reset_registers()
{
    if (_chip_select) {
        _chip_select = false;
        _core.change(wire::chip_select, 0);
        _flash.deselect();
    }
    if (_i2c_transfer != i2c_transfer::none)
        _device.stop();
    _state = bus_state::idle;
    _hrdy_pending = 0;
    _power_save = 0;
    for (std::uint16_t &v : _pll_setup)
        v = 0;
    _pll_good = 0;
    _pll_zero_reads = 0;
    _pll_locked = false;
    _clock_setup = 0;
    _spi_control = 0;
    _spi_write = 0;
    _spi_read = 0;
    _spi_busy = 0;
    _i2c_data = 0;
    _i2c_command = 0;
    _i2c_received = 0;
    _i2c_nak = false;
    _i2c_busy = 0;
    _i2c_transfer = i2c_transfer::none;
    _panel_power = 0;
    _scratch[0] = SCRATCH_0_RESET;
    _scratch[1] = SCRATCH_1_RESET;
}

void controller::hdc_rising() const
{
    if (_hrdy_pending != 0 && !_core.cfg.fault.hrdy_stuck)
        _core.violation("HDC raised while the controller is not ready "
                        "(HRDY low for %u more samples after command 0x%04x)",
                        _hrdy_pending, _last_command);
}

void controller::store(std::uint16_t value, bool hdc)
{
    if (_in_reset)
        _core.violation("data port store of 0x%04x while RESET is low", value);
    if (_hrdy_pending != 0 && !_core.cfg.fault.hrdy_stuck)
        _core.violation("data port store of 0x%04x while the controller is not ready "
                        "(HRDY low for %u more samples after command 0x%04x)",
                        value, _hrdy_pending, _last_command);
    switch (_state) {
    case bus_state::idle:
        if (hdc)
            _core.violation("register number or data where a command is due: store of 0x%04x with HDC high", value);
        command(value);
        return;
    case bus_state::read_register:
        expect_parameter(value, hdc, "the register number of a read");
        check_access(value, false);
        _reg = value;
        _state = bus_state::read_value;
        return;
    case bus_state::read_value:
        _core.violation("data port store of 0x%04x where the load of register 0x%04x is due", value, _reg);
    case bus_state::write_register:
        expect_parameter(value, hdc, "the register number of a write");
        check_access(value, true);
        _reg = value;
        _state = bus_state::write_value;
        return;
    case bus_state::write_value:
        expect_parameter(value, hdc, "the value of a register write");
        _state = bus_state::idle;
        ++_core.count.reg_writes;
        if (_core.trace)
            _core.note("reg  wr 0x%04x = 0x%04x", _reg, value);
        if (_core.record)
            _core.push(event_kind::reg_write, _reg, value);
        write_register(_reg, value);
        return;
    }
}

std::uint16_t controller::load()
{
    if (_in_reset)
        _core.violation("data port load while RESET is low");
    switch (_state) {
    case bus_state::read_value:
        break;
    case bus_state::idle:
        _core.violation("data port load with no register read pending (a command is due)");
    case bus_state::read_register:
        _core.violation("data port load where the register number of a read is due");
    case bus_state::write_register:
        _core.violation("data port load where the register number of a write is due");
    case bus_state::write_value:
        _core.violation("data port load where the value for register 0x%04x is due", _reg);
    }
    _state = bus_state::idle;
    std::uint16_t value = read_register(_reg);
    ++_core.count.reg_reads;
    if (_core.trace)
        _core.note("reg  rd 0x%04x = 0x%04x", _reg, value);
    if (_core.record)
        _core.push(event_kind::reg_read, _reg, value);
    return value;
}

void controller::command(std::uint16_t value)
{
    switch (value) {
    case HOST_READ:
        _state = bus_state::read_register;
        ++_core.count.host_commands[0];
        break;
    case HOST_WRITE:
        _state = bus_state::write_register;
        ++_core.count.host_commands[1];
        break;
    default:
        _core.violation("unknown host command 0x%04x", value);
    }
    _last_command = value;
    if (_core.cfg.hrdy_delay != 0) {
        _hrdy_pending = _core.cfg.hrdy_delay;
        update_hrdy();
    }
}

void controller::expect_parameter(std::uint16_t value, bool hdc, const char *what) const
{
    if (!hdc)
        _core.violation("data port store of 0x%04x with HDC low where %s is due", value, what);
}

void controller::check_access(std::uint16_t number, bool write) const
{
    switch (access_of(number)) {
    case access::none:
        _core.violation("access to unknown register 0x%04x", number);
    case access::read_only:
        if (write)
            _core.violation("write to read-only register 0x%04x", number);
        return;
    case access::write_only:
        if (!write)
            _core.violation("read of write-only register 0x%04x", number);
        return;
    case access::read_write:
        return;
    }
}

std::uint16_t controller::read_register(std::uint16_t number)
{
    switch (number) {
    case reg::PLL_STATUS:
        return pll_status();
    case reg::SPI_READ_DATA:
        if (_spi_busy != 0)
            _core.violation("read of SPI read data 0x0200 while the transfer is still busy");
        return _spi_read;
    case reg::SPI_STATUS: {
        std::uint16_t status = _spi_busy != 0 ? SPI_BUSY_BIT : 0;
        if (_spi_busy != 0 && !_core.cfg.fault.spi_busy)
            --_spi_busy;
        return status;
    }
    case reg::I2C_STATUS: {
        std::uint16_t status = i2c_status();
        if (_i2c_busy != 0 && !_core.cfg.fault.i2c_busy)
            --_i2c_busy;
        return status;
    }
    default:
        return peek(number);
    }
}

std::uint16_t controller::peek(std::uint16_t number) const
{
    switch (number) {
    case reg::REVISION: return REVISION_VALUE;
    case reg::PRODUCT: return _core.cfg.product;
    case reg::VARIANT: return VARIANT_VALUE;
    case reg::POWER_SAVE: return _power_save;
    case reg::PLL_STATUS: return _pll_locked ? 1 : 0;
    case reg::PLL_SETUP_0:
    case reg::PLL_SETUP_1:
    case reg::PLL_SETUP_2:
    case reg::PLL_SETUP_3: return _pll_setup[(number - reg::PLL_SETUP_0) / 2];
    case reg::CLOCK_SETUP: return _clock_setup;
    case reg::SPI_READ_DATA: return _spi_read;
    case reg::SPI_WRITE_DATA: return _spi_write;
    case reg::SPI_CONTROL: return _spi_control;
    case reg::SPI_STATUS: return _spi_busy != 0 ? SPI_BUSY_BIT : 0;
    case reg::SPI_CHIP_SELECT: return _chip_select ? 1 : 0;
    case reg::I2C_STATUS: return i2c_status();
    case reg::I2C_COMMAND: return _i2c_command;
    case reg::I2C_DATA: return _i2c_data;
    case reg::PANEL_POWER: return _panel_power;
    case reg::SCRATCH_0: return _core.cfg.fault.selftest ? 0 : _scratch[0];
    case reg::SCRATCH_1: return _core.cfg.fault.selftest ? 0 : _scratch[1];
    default: return 0;
    }
}

void controller::write_register(std::uint16_t number, std::uint16_t value)
{
    switch (number) {
    case reg::POWER_SAVE:
        _power_save = value;
        return;
    case reg::PLL_SETUP_0:
    case reg::PLL_SETUP_1:
    case reg::PLL_SETUP_2:
    case reg::PLL_SETUP_3: {
        unsigned i = (number - reg::PLL_SETUP_0) / 2;
        _pll_setup[i] = value;
        if (value == PLL_REQUIRED[i])
            _pll_good |= 1u << i;
        else
            _pll_good &= ~(1u << i);
        return;
    }
    case reg::CLOCK_SETUP:
        _clock_setup = value;
        return;
    case reg::SPI_WRITE_DATA:
        spi_transfer(value);
        return;
    case reg::SPI_CONTROL:
        _spi_control = value;
        return;
    case reg::SPI_CHIP_SELECT:
        chip_select(value);
        return;
    case reg::I2C_COMMAND:
        i2c_step(value);
        return;
    case reg::I2C_DATA:
        if (_i2c_busy != 0)
            _core.violation("write of 0x%04x to I2C data 0x021e while the I2C master is busy", value);
        _i2c_data = value;
        return;
    case reg::PANEL_POWER:
        if (value != 0 && value != PANEL_ON)
            _core.violation("panel power 0x0232 written with 0x%04x (only 0x0000 and 0x1f1f are valid)", value);
        _panel_power = value;
        return;
    case reg::SCRATCH_0:
        _scratch[0] = value;
        return;
    case reg::SCRATCH_1:
        _scratch[1] = value;
        return;
    default:
        return;  // read-only and unknown numbers were refused with the register number
    }
}

// Stable only once all four set-up values are in place and `pll_reads`
// reads have shown it still settling.
std::uint16_t controller::pll_status()
{
    if (_pll_locked)
        return 1;
    if (_pll_good != PLL_ALL || _core.cfg.fault.pll_stuck)
        return 0;
    if (_pll_zero_reads < _core.cfg.pll_reads) {
        ++_pll_zero_reads;
        return 0;
    }
    _pll_locked = true;
    _power_save |= PLL_LOCK_BITS;
    return 1;
}

void controller::spi_transfer(std::uint16_t value)
{
    bool shift_out = value != 0;
    if (shift_out && (value & 0xFF00) != 0x0100)
        _core.violation("SPI write data 0x0202 written with 0x%04x (0x01nn sends a byte, 0x0000 receives one)", value);
    if (_spi_busy != 0)
        _core.violation("SPI transfer 0x%04x while the previous transfer is still busy", value);
    if (_spi_control != SPI_ENABLED)
        _core.violation("SPI transfer 0x%04x while SPI control 0x0204 is 0x%04x, not 0x0019", value, _spi_control);
    if (!_chip_select)
        _core.violation("SPI transfer 0x%04x with chip select 0x0208 at 0 (flash not selected)", value);
    _spi_write = value;
    _spi_read = _flash.transfer(shift_out, static_cast<std::uint8_t>(value));
    ++_core.count.spi_transfers;
    _spi_busy = _core.cfg.fault.spi_busy ? 1 : _core.cfg.spi_busy;
}

void controller::chip_select(std::uint16_t value)
{
    if (value > 1)
        _core.violation("chip select 0x0208 written with 0x%04x (only 0 and 1 are valid)", value);
    bool select = value != 0;
    if (select == _chip_select)
        return;
    _chip_select = select;
    _core.change(wire::chip_select, value);
    if (select)
        _flash.select();
    else
        _flash.deselect();
}

std::uint16_t controller::i2c_status() const
{
    return static_cast<std::uint16_t>(_i2c_received << 8 | (_i2c_nak ? 0x0002 : 0) | (_i2c_busy != 0 ? 0x0001 : 0));
}

void controller::i2c_step(std::uint16_t value)
{
    if (_i2c_busy != 0)
        _core.violation("I2C command 0x%04x while the previous step is still busy", value);
    auto byte = static_cast<std::uint8_t>(_i2c_data);
    bool ack = true;
    switch (value) {
    case 0x31:
        ack = _device.address(byte);
        _i2c_transfer = !ack ? i2c_transfer::none : (byte & 1) != 0 ? i2c_transfer::reading : i2c_transfer::writing;
        break;
    case 0x01:
    case 0x11:
        if (_i2c_transfer == i2c_transfer::none)
            _core.violation("I2C command 0x%04x (send a byte) with no transfer open", value);
        if (_i2c_transfer == i2c_transfer::reading)
            _core.violation("I2C command 0x%04x (send a byte) during a read transfer", value);
        ack = _device.write(byte);
        if (!ack || value == 0x11) {
            _i2c_transfer = i2c_transfer::none;
            _device.stop();
        }
        break;
    case 0x17:
        if (_i2c_transfer == i2c_transfer::none)
            _core.violation("I2C command 0x0017 (receive a byte) with no transfer open");
        if (_i2c_transfer == i2c_transfer::writing)
            _core.violation("I2C command 0x0017 (receive a byte) during a write transfer");
        _i2c_received = _device.read();
        _i2c_transfer = i2c_transfer::none;
        _device.stop();
        break;
    default:
        _core.violation("unknown I2C command 0x%04x", value);
    }
    _i2c_command = value;
    _i2c_nak = !ack;
    _i2c_busy = _core.cfg.fault.i2c_busy ? 1 : _core.cfg.i2c_busy;
    ++_core.count.i2c_steps;
    if (_core.trace) {
        if (value == 0x17)
            _core.note("i2c  0x17 read 0x%02x", _i2c_received);
        else
            _core.note("i2c  0x%02x 0x%02x %s", value, byte, ack ? "ack" : "nak");
    }
    if (_core.record)
        _core.push(event_kind::i2c_step, value, _i2c_data);
}

} // namespace sim
