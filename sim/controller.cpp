/*
 * Turns the host's data port stores and loads into commands, register numbers and values through a
 * five-state bus machine, checks each number against HOST_ACCESS and the register table, and hands
 * each access to the SPI master, the I2C master, the PLL model or the plain register file. A
 * command can hold HRDY low for hrdy_delay samples, which sample_hrdy counts down; a store in that
 * time or while RESET is low stops the run. Raising RESET after a low resets every part of the
 * state. Register traffic is traced and logged only when the core is watched.
 */
#include "controller.h"

#include <iterator>

namespace sim {
namespace {

// Entry i is the value required in the set-up register whose number is PLL_SETUP_0 + 2 * i.
constexpr std::uint16_t PLL_REQUIRED[] = {0x0003, 0x5949, 0x0040, 0x0000};
// One bit for each required value: four values give 0b1111, that is 15.
constexpr unsigned PLL_ALL = (1u << std::size(PLL_REQUIRED)) - 1;

// The two registers with no use but the host's check of its bus.
constexpr bool is_scratch(std::uint16_t number)
{
    return number == reg::SCRATCH_0 || number == reg::SCRATCH_1;
}

} // namespace

controller::controller(core &c, flash_chip &flash, i2c_device &device)
    : _core(c), _settings(c.cfg), _watched(c.watched), _hrdy(!_settings.hrdy_stuck), _spi(c, _regs, flash),
      _i2c(c, _regs, device)
{
    // The register file does not hold the product code by itself; reset_registers puts it back
    // after each reset.
    _regs[reg::PRODUCT_CODE] = _settings.product;
}

void controller::update_hrdy()
{
    // HRDY is high only with no stuck fault, RESET high and no samples pending; only a change of
    // level is traced and driven on the wire.
    bool level = !_settings.hrdy_stuck && !_in_reset && _bus.hrdy_pending == 0;
    if (level == _hrdy)
        return;
    _hrdy = level;
    if (_core.outputs.traces(trace_event::GPIO))
        _core.outputs.trace_line("gpio HRDY %d", level ? 1 : 0);
    _core.outputs.change(wire::hrdy, level ? 1 : 0);
}

void controller::reset_line(bool high)
{
    // A low RESET only marks the reset; the state is cleared on the rising edge, and a high with
    // no low before it changes nothing.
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
    _spi.reset();
    _i2c.reset();
    // Clears any pending HRDY samples and any half-done transaction, so the bus is idle after a
    // reset.
    _bus = host_bus_state{};
    _pll = pll_state{};
    _regs.reset();
    _regs[reg::PRODUCT_CODE] = _settings.product;
}

void controller::hdc_while_settling() const
{
    _core.violation("HDC raised while the controller is not ready "
                    "(HRDY low for %u more samples after command 0x%04x)",
                    _bus.hrdy_pending, _bus.last_command);
}

void controller::store(std::uint16_t value, bool hdc)
{
    if (_in_reset) [[unlikely]]
        _core.violation("data port store of 0x%04x while RESET is low", value);
    if (settling()) [[unlikely]]
        _core.violation("data port store of 0x%04x while the controller is not ready "
                        "(HRDY low for %u more samples after command 0x%04x)",
                        value, _bus.hrdy_pending, _bus.last_command);
    switch (_bus.state) {
    case bus_state::idle:
        // In the idle state the stored value is a command and must come with HDC low.
        if (hdc) [[unlikely]]
            _core.violation("register number or data where a command is due: store of 0x%04x with HDC high", value);
        command(value);
        return;
    case bus_state::read_register:
        register_number(value, hdc, false);
        return;
    case bus_state::read_value:
        // violation does not return, so this case never falls through into write_register.
        _core.violation("data port store of 0x%04x where the load of register 0x%04x is due", value, _bus.reg);
    case bus_state::write_register:
        register_number(value, hdc, true);
        return;
    case bus_state::write_value:
        expect_parameter(value, hdc, "the value of a register write");
        _bus.state = bus_state::idle;
        ++_core.counts.reg_writes;
        // A watched write goes through watched_write, which traces and logs the access before
        // storing it.
        if (_watched) [[unlikely]] {
            watched_write(value);
            return;
        }
        write_register(*_bus.row, value);
        return;
    }
}

std::uint16_t controller::load()
{
    if (_in_reset) [[unlikely]]
        _core.violation("data port load while RESET is low");
    // Only read_value permits a load; every other state stops the run, and since violation does
    // not return, no case falls into the next.
    switch (_bus.state) {
    case bus_state::read_value:
        [[likely]] break;
    case bus_state::idle:
        _core.violation("data port load with no register read pending (a command is due)");
    case bus_state::read_register:
        _core.violation("data port load where the register number of a read is due");
    case bus_state::write_register:
        _core.violation("data port load where the register number of a write is due");
    case bus_state::write_value:
        _core.violation("data port load where the value for register 0x%04x is due", _bus.reg);
    }
    _bus.state = bus_state::idle;
    ++_core.counts.reg_reads;
    // Scratch loads take the slow path so the virtual clock can mark the end of bring-up.
    if (is_scratch(_bus.reg) || _watched) [[unlikely]]
        return noted_load();
    return read_register(*_bus.row);
}

// A load that checks the bus (see virtual_clock) or that something watches.
std::uint16_t controller::noted_load()
{
    const std::uint16_t value = read_register(*_bus.row);
    if (is_scratch(_bus.reg))
        _core.clock.bus_checked();
    if (_watched)
        watch_read(value);
    return value;
}

void controller::watched_write(std::uint16_t value)
{
    watch_write(value);
    write_register(*_bus.row, value);
}

void controller::watch_write(std::uint16_t value)
{
    if (_core.outputs.traces(trace_event::REG))
        _core.outputs.trace_line("reg  wr 0x%04x = 0x%04x", _bus.reg, value);
    if (_core.log.record)
        _core.log.push(event_kind::reg_write, _bus.reg, value);
}

void controller::watch_read(std::uint16_t value)
{
    if (_core.outputs.traces(trace_event::REG))
        _core.outputs.trace_line("reg  rd 0x%04x = 0x%04x", _bus.reg, value);
    if (_core.log.record)
        _core.log.push(event_kind::reg_read, _bus.reg, value);
}

void controller::command(std::uint16_t value)
{
    switch (value) {
    case HOST_CMD_READ_REG:
        _bus.state = bus_state::read_register;
        ++_core.counts.host_commands[0];
        break;
    case HOST_CMD_WRITE_REG:
        _bus.state = bus_state::write_register;
        ++_core.counts.host_commands[1];
        break;
    default:
        _core.violation("unknown host command 0x%04x", value);
    }
    _bus.last_command = value;
    // With hrdy_delay 3, the host's next three samples see HRDY low and the fourth sees it high; a
    // delay of 0 never lowers it.
    if (_settings.hrdy_delay != 0) {
        _bus.hrdy_pending = _settings.hrdy_delay;
        update_hrdy();
    }
}

void controller::register_number(std::uint16_t value, bool hdc, bool write)
{
    // A number at or above REGISTER_NUMBER_LIMIT gets entry 0, which has neither access bit and is
    // therefore refused.
    const std::uint8_t entry = value < REGISTER_NUMBER_LIMIT ? HOST_ACCESS[value] : 0;
    if (!hdc || (entry & (write ? host_access::WRITES : host_access::READS)) == 0) [[unlikely]]
        refuse_register_number(value, hdc, write);
    // The ROW bits of the entry index REGISTERS, so the row is found without searching the table.
    _bus.row = &REGISTERS[entry & host_access::ROW];
    _bus.reg = value;
    _bus.state = write ? bus_state::write_value : bus_state::read_value;
}

void controller::refuse_register_number(std::uint16_t value, bool hdc, bool write) const
{
    // Reports the exact cause: HDC low first, then an unknown, read-only or write-only register
    // through check_access.
    expect_parameter(value, hdc, write ? "the register number of a write" : "the register number of a read");
    (void)check_access(value, write);
    _core.violation("register number 0x%04x refused", value);  // not reached: one of the two refuses it
}

void controller::expect_parameter(std::uint16_t value, bool hdc, const char *what) const
{
    if (!hdc) [[unlikely]]
        _core.violation("data port store of 0x%04x with HDC low where %s is due", value, what);
}

const register_row *controller::check_access(std::uint16_t number, bool write) const
{
    const register_row *row = find_register(number);
    if (row == nullptr) [[unlikely]]
        _core.violation("access to unknown register 0x%04x", number);
    if (write && row->mode == access::read_only) [[unlikely]]
        _core.violation("write to read-only register 0x%04x", number);
    if (!write && row->mode == access::write_only) [[unlikely]]
        _core.violation("read of write-only register 0x%04x", number);
    return row;
}

// The SPI and I2C masters are reached by name, not through the peripheral
// interface: every register access of a transfer passes here.
std::uint16_t controller::read_register(const register_row &row)
{
    switch (row.owner) {
    case register_owner::spi: return _spi.read(row.number);
    case register_owner::i2c: return _i2c.read(row.number);
    case register_owner::pll: return pll_status();
    case register_owner::plain: break;
    }
    return plain_value(row.number);
}

std::uint16_t controller::peek(std::uint16_t number) const
{
    // Unlike load, peek changes nothing: unknown numbers give 0, and the PLL answers from its
    // locked flag alone without counting a read or locking.
    const register_row *row = find_register(number);
    if (row == nullptr)
        return 0;
    switch (row->owner) {
    case register_owner::spi: return _spi.peek(number);
    case register_owner::i2c: return _i2c.peek(number);
    case register_owner::pll: return _pll.locked ? PLL_LOCKED : 0;
    case register_owner::plain: break;
    }
    return plain_value(number);
}

std::uint16_t controller::plain_value(std::uint16_t number) const
{
    // With the selftest fault both scratch registers read 0 whatever was written, for peek as well
    // as for the host.
    if (_settings.selftest && (number == reg::SCRATCH_0 || number == reg::SCRATCH_1))
        return 0;
    return _regs[number];
}

// Read-only and unknown numbers were refused with the register number.
void controller::write_register(const register_row &row, std::uint16_t value)
{
    const std::uint16_t number = row.number;
    switch (row.owner) {
    case register_owner::spi:
        // The first write of SPI write data or of the I2C command starts the work phase; later
        // calls to work_begins return at once.
        if (number == reg::SPI_WRITE_DATA)
            _core.clock.work_begins();
        _spi.write(number, value);
        return;
    case register_owner::i2c:
        if (number == reg::I2C_COMMAND)
            _core.clock.work_begins();
        _i2c.write(number, value);
        return;
    case register_owner::pll:
    case register_owner::plain: break;
    }
    switch (number) {
    case reg::PLL_SETUP_0:
    case reg::PLL_SETUP_1:
    case reg::PLL_SETUP_2:
    case reg::PLL_SETUP_3: {
        const unsigned i = (number - reg::PLL_SETUP_0) / 2;
        // A write of any other value clears bit i again, so the last write to each set-up register
        // counts.
        _pll.good = value == PLL_REQUIRED[i] ? _pll.good | 1u << i : _pll.good & ~(1u << i);
        break;
    }
    case reg::PANEL_POWER:
        // Any other value stops the run; 0 and PANEL_POWER_ON are stored like any plain value.
        if (value != 0 && value != PANEL_POWER_ON)
            _core.violation("panel power 0x0232 written with 0x%04x (only 0x0000 and 0x1f1f are valid)", value);
        break;
    default:
        break;
    }
    // PLL-owned registers are stored as well, but reads of PLL status come from pll_status, not
    // from this file.
    _regs[number] = value;
}

// Stable only once all four set-up values have been written and `pll_reads`
// reads have shown it still settling.
std::uint16_t controller::pll_status()
{
    // Once locked, the status stays 1 until a reset, even if a set-up register is written wrongly
    // later.
    if (_pll.locked)
        return 1;
    if (_pll.good != PLL_ALL || _settings.pll_stuck)
        return 0;
    // Only reads made after all four values are good count: with pll_reads 2, reads give 0, 0 and
    // then 1.
    if (_pll.zero_reads < _settings.pll_reads) {
        ++_pll.zero_reads;
        return 0;
    }
    _pll.locked = true;
    // Runs once per lock, since the locked flag guards it, so the PLL moment is signalled once.
    _regs[reg::POWER_SAVE] |= PLL_LOCK_BITS;
    _core.signals.passed(moment::pll);
    return 1;
}

} // namespace sim
