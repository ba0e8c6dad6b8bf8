// The I2C device behind the controller's I2C master: a 256-byte register
// file at 7-bit address 0x48 with an auto-incrementing register pointer.
#pragma once

#include "sim.h"

#include <cstdint>

namespace sim {

constexpr std::uint8_t I2C_DEVICE_ADDRESS = 0x48;

class i2c_device {
public:
    explicit i2c_device(const faults &f) : _faults(f) {}

    // Address byte after a start or repeated start; false: not acknowledged.
    bool address(std::uint8_t byte);
    // A byte written by the master; false: not acknowledged.
    bool write(std::uint8_t byte);
    // A byte read by the master.
    std::uint8_t read() { return _regs[_pointer++]; }
    void stop() { _pointer_due = false; }

    std::uint8_t reg(std::uint8_t index) const { return _regs[index]; }

private:
    const faults &_faults;
    std::uint8_t _regs[256] = {};
    std::uint8_t _pointer = 0;
    bool _pointer_due = false;  // the next written byte sets the pointer
};

} // namespace sim
