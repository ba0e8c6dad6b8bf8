// A peripheral of the controller, behind some of its registers (the SPI
// master, the I2C master): it keeps their values in the register file and
// adds what reading and writing them does.
#pragma once

#include "core.h"
#include "register_table.h"

#include <cstdint>

namespace sim {

// How long a peripheral shows busy after each step, read once from the
// configuration: `reads` status reads, or for ever when `stuck` (a fault).
struct busy_setting {
    unsigned reads;
    bool stuck;
    // Status reads showing busy after a step (a stuck one never counts down).
    unsigned after_step() const { return stuck ? 1 : reads; }
};

class peripheral {
public:
    peripheral(const peripheral &) = delete;
    peripheral &operator=(const peripheral &) = delete;

    // A host read of one of its registers, with the side effects of a read.
    virtual std::uint16_t read(std::uint16_t number) = 0;
    // The value without side effects.
    virtual std::uint16_t peek(std::uint16_t number) const = 0;
    // A host write of one of its registers.
    virtual void write(std::uint16_t number, std::uint16_t value) = 0;
    // Controller reset: the part lets go of its outside device; the register
    // file is reset with the controller's.
    virtual void reset() = 0;

protected:
    peripheral(core &c, register_file &regs) : _core(c), _regs(regs) {}
    ~peripheral() = default;

    core &_core;
    register_file &_regs;
};

} // namespace sim
