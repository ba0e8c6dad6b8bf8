// The controller's I2C master: one bus step per write of its command
// register, on the byte in its data register, to the device behind it.
#pragma once

#include "core.h"
#include "i2c_device.h"
#include "peripheral.h"

#include <cstdint>

namespace sim {

namespace i2c_cmd {
constexpr std::uint16_t START = 0x31;      // start (or repeated start) and the address byte
constexpr std::uint16_t SEND = 0x01;       // a byte in the middle of a write
constexpr std::uint16_t SEND_LAST = 0x11;  // the last byte of a write, then stop
constexpr std::uint16_t RECEIVE = 0x17;    // receive one byte, then stop
} // namespace i2c_cmd

// Status register: bits 15-8 the byte received last, bit 1 not acknowledged, bit 0 busy.
constexpr std::uint16_t I2C_BUSY = 0x0001;
constexpr std::uint16_t I2C_NAK = 0x0002;
constexpr unsigned I2C_RECEIVED_SHIFT = 8;
// Bit 0 of the address byte: the master reads.
constexpr std::uint8_t I2C_ADDRESS_READ = 0x01;

class i2c_master final : public peripheral {
public:
    i2c_master(core &c, register_file &regs, i2c_device &device)
        : peripheral(c, regs), _device(device), _busy_setting{c.cfg.i2c_busy, c.cfg.fault.i2c_busy}
    {
    }

    std::uint16_t read(std::uint16_t number) override;
    std::uint16_t peek(std::uint16_t number) const override;
    void write(std::uint16_t number, std::uint16_t value) override;
    void reset() override;  // ends an open transfer

private:
    enum class transfer : std::uint8_t { none, writing, reading };
    struct state {
        std::uint8_t received = 0;
        bool nak = false;
        unsigned busy = 0;       // status reads that still show busy
        transfer open = transfer::none;
    };

    i2c_device &_device;
    const busy_setting _busy_setting;
    state _s;

    std::uint16_t status() const;
    void step(std::uint16_t command);
    bool send(std::uint16_t command, std::uint8_t byte);
    void receive();
    void close();
};

} // namespace sim
