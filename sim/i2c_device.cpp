/*
 * Answers the I2C master as a register file: after its address, a write's first byte sets the
 * pointer and later bytes store data.
 */
#include "i2c_device.h"

namespace sim {

bool i2c_device::address(std::uint8_t byte)
{
    if ((byte >> 1) != I2C_DEVICE_ADDRESS || _faults.i2c_nak_id) {
        _pointer_due = false;
        return false;
    }
    _pointer_due = (byte & 1) == 0;
    return true;
}

bool i2c_device::write(std::uint8_t byte)
{
    if (_pointer_due) {
        if (_faults.i2c_nak_addr)
            return false;
        _pointer = byte;
        _pointer_due = false;
        return true;
    }
    if (_faults.i2c_nak_data)
        return false;
    // The 8-bit pointer wraps from 255 back to 0.
    _regs[_pointer++] = byte;
    return true;
}

} // namespace sim
