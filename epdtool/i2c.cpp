// I2C transfers through the controller's I2C master.
#include "i2c.h"

#include <cstdio>
#include <optional>

#include "epd_chip.h"
#include "poll_deadline.h"

namespace {

// What bs_i2c_read returns when the device, the register or the repeated start is refused.
constexpr std::uint16_t I2C_READ_FAILED = 0xFFFF;

constexpr const char *ID_NAKED = "...  I2C ID NAKed, Device ID not recognized by slave device.";
constexpr const char *ADDR_NAKED = "...  I2C Addr NAKed, Addr not recognized by slave device.";
constexpr const char *DATA_NAKED = "...  I2C WriteData NAKed, WriteData may have failed.";

// One bus step; gives the status register as it stands after the step.
std::uint16_t i2c_step(std::optional<std::uint8_t> byte, std::uint16_t command, const char *step)
{
    // Only a step that sends a byte loads the data register; the receive step passes none.
    if (byte)
        chip.wr_reg(reg::I2C_DATA, *byte);
    chip.wr_reg(reg::I2C_COMMAND, command);
    // The status is read only once the busy bit clears, so its NAK bit belongs to the step just
    // finished.
    if (!wait_reg_bit(reg::I2C_STATUS, I2C_BUSY, false, I2C_STEP_LIMIT_MS))
        timeout_report(step, I2C_STEP_LIMIT_MS, "the I2C master");
    return chip.rd_reg(reg::I2C_STATUS);
}

bool acknowledged(std::uint8_t byte, std::uint16_t command, const char *step)
{
    return (i2c_step(byte, command, step) & I2C_NAK) == 0;
}

std::uint8_t write_address(std::uint8_t device)
{
    // The 7-bit device number goes into the upper bits, with a clear low bit for a write: device
    // 0x48 gives 0x90.
    return static_cast<std::uint8_t>(device << 1);
}

} // namespace

// Device, register, then value with the last-byte command; the first refusal stops the sequence.
bool bs_i2c_write(std::uint8_t device, std::uint8_t reg, std::uint8_t value)
{
    if (!acknowledged(write_address(device), i2c_cmd::START, __func__)) {
        std::puts(ID_NAKED);
        return false;
    }
    if (!acknowledged(reg, i2c_cmd::SEND, __func__)) {
        std::puts(ADDR_NAKED);
        return false;
    }
    if (!acknowledged(value, i2c_cmd::SEND_LAST, __func__)) {
        std::puts(DATA_NAKED);
        return false;
    }
    return true;
}

std::uint16_t bs_i2c_read(std::uint8_t device, std::uint8_t reg)
{
    if (!acknowledged(write_address(device), i2c_cmd::START, __func__)) {
        std::puts(ID_NAKED);
        return I2C_READ_FAILED;
    }
    if (!acknowledged(reg, i2c_cmd::SEND, __func__)) {
        std::puts(ADDR_NAKED);
        return I2C_READ_FAILED;
    }
    // A repeated start with the read bit turns the bus around once the register is sent.
    if (!acknowledged(static_cast<std::uint8_t>(write_address(device) | I2C_ADDRESS_READ), i2c_cmd::START, __func__)) {
        std::puts(ID_NAKED);
        return I2C_READ_FAILED;
    }
    // The result is the status register as read after the receive step.
    const std::uint16_t result = i2c_step(std::nullopt, i2c_cmd::RECEIVE, __func__);
    std::printf("... I2C ID: 0x%x, Addr: 0x%x, RdData: 0x%x\n", device, reg, result);
    return result;
}
