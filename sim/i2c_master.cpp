/*
 * Carries out one I2C bus step per write of the command register, on the low byte of the data
 * register, passing it to the device and tracking which transfer is open. Each step sets a count
 * of status reads that show busy, and each status read counts it down unless the busy setting is
 * stuck. A data write or another command while busy is a violation. Both reset and close stop the
 * device, which clears its wait for a pointer byte.
 */
#include "i2c_master.h"

namespace sim {

std::uint16_t i2c_master::read(std::uint16_t number)
{
    std::uint16_t value = peek(number);
    // Only read counts busy down; peek gives the same status without changing it, so inspecting
    // the register does not move the run on.
    if (number == reg::I2C_STATUS && _s.busy != 0 && !_busy_setting.stuck)
        --_s.busy;
    return value;
}

std::uint16_t i2c_master::peek(std::uint16_t number) const
{
    return number == reg::I2C_STATUS ? status() : _regs[number];
}

void i2c_master::write(std::uint16_t number, std::uint16_t value)
{
    if (number == reg::I2C_COMMAND) {
        step(value);
        return;
    }
    if (_s.busy != 0)
        _core.violation("write of 0x%04x to I2C data 0x021e while the I2C master is busy", value);
    _regs[number] = value;
}

void i2c_master::reset()
{
    if (_s.open != transfer::none)
        _device.stop();
    _s = state{};
}

std::uint16_t i2c_master::status() const
{
    return static_cast<std::uint16_t>(_s.received << I2C_RECEIVED_SHIFT | (_s.nak ? I2C_NAK : 0) |
                                      (_s.busy != 0 ? I2C_BUSY : 0));
}

void i2c_master::step(std::uint16_t command)
{
    if (_s.busy != 0)
        _core.violation("I2C command 0x%04x while the previous step is still busy", command);
    const auto byte = static_cast<std::uint8_t>(_regs[reg::I2C_DATA]);
    bool ack = true;
    switch (command) {
    case i2c_cmd::START:
        ack = _device.address(byte);
        // A refused address leaves no transfer open; otherwise bit 0 of the address byte picks the
        // direction, so 0x91 opens a read and 0x90 a write.
        _s.open = !ack ? transfer::none : (byte & I2C_ADDRESS_READ) != 0 ? transfer::reading : transfer::writing;
        break;
    case i2c_cmd::SEND:
    case i2c_cmd::SEND_LAST:
        ack = send(command, byte);
        break;
    case i2c_cmd::RECEIVE:
        receive();
        break;
    default:
        _core.violation("unknown I2C command 0x%04x", command);
    }
    _regs[reg::I2C_COMMAND] = command;
    _s.nak = !ack;
    // The number of status reads that will show busy after this step.
    _s.busy = _busy_setting.after_step();
    ++_core.counts.i2c_steps;
    if (_core.outputs.traces(trace_event::I2C)) {
        if (command == i2c_cmd::RECEIVE)
            _core.outputs.trace_line("i2c  0x17 read 0x%02x", _s.received);
        else
            _core.outputs.trace_line("i2c  0x%02x 0x%02x %s", command, byte, ack ? "ack" : "nak");
    }
    if (_core.log.record)
        _core.log.push(event_kind::i2c_step, command, _regs[reg::I2C_DATA]);
}

// The transfer ends after the last byte or a refused one.
bool i2c_master::send(std::uint16_t command, std::uint8_t byte)
{
    if (_s.open == transfer::none)
        _core.violation("I2C command 0x%04x (send a byte) with no transfer open", command);
    if (_s.open == transfer::reading)
        _core.violation("I2C command 0x%04x (send a byte) during a read transfer", command);
    bool ack = _device.write(byte);
    if (!ack || command == i2c_cmd::SEND_LAST)
        close();
    return ack;
}

void i2c_master::receive()
{
    if (_s.open == transfer::none)
        _core.violation("I2C command 0x0017 (receive a byte) with no transfer open");
    if (_s.open == transfer::writing)
        _core.violation("I2C command 0x0017 (receive a byte) during a write transfer");
    // A receive takes one byte and closes the transfer, so a second byte needs a new START.
    _s.received = _device.read();
    close();
}

void i2c_master::close()
{
    _s.open = transfer::none;
    _device.stop();
}

} // namespace sim
