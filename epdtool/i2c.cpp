// I2C transfers through the controller's I2C master.
#include "i2c.h"

#include <cstdio>
#include <optional>

#include "epd_chip.h"
#include "poll_deadline.h"

namespace {

constexpr std::uint16_t I2C_START_ADDRESS = 0x31;  // start, send the address byte
constexpr std::uint16_t I2C_MIDDLE_BYTE = 0x01;
constexpr std::uint16_t I2C_LAST_BYTE = 0x11;       // send, then stop
constexpr std::uint16_t I2C_READ_BYTE = 0x17;       // receive, not-acknowledge, stop
constexpr unsigned I2C_BUSY_BIT = 0;
constexpr std::uint16_t I2C_NAK = 0x0002;
constexpr std::uint16_t I2C_READ_FAILED = 0xFFFF;

constexpr const char *ID_NAKED = "...  I2C ID NAKed, Device ID not recognized by slave device.";
constexpr const char *ADDR_NAKED = "...  I2C Addr NAKed, Addr not recognized by slave device.";
constexpr const char *DATA_NAKED = "...  I2C WriteData NAKed, WriteData may have failed.";

// One bus step; gives the status register as it stands after the step.
std::uint16_t i2c_step(std::optional<std::uint8_t> byte, std::uint16_t command, const char *step)
{
    if (byte)
        chip.wr_reg(REG_I2C_DATA, *byte);
    chip.wr_reg(REG_I2C_COMMAND, command);
    wait_reg_bit(REG_I2C_STATUS, I2C_BUSY_BIT, 0, step, "the I2C master", I2C_STEP_LIMIT_MS);
    return chip.rd_reg(REG_I2C_STATUS);
}

bool acknowledged(std::uint8_t byte, std::uint16_t command, const char *step)
{
    return (i2c_step(byte, command, step) & I2C_NAK) == 0;
}

std::uint8_t write_address(std::uint8_t device)
{
    return static_cast<std::uint8_t>(device << 1);
}

} // namespace

bool bs_i2c_write(std::uint8_t device, std::uint8_t reg, std::uint8_t value)
{
    if (!acknowledged(write_address(device), I2C_START_ADDRESS, __func__)) {
        std::puts(ID_NAKED);
        return false;
    }
    if (!acknowledged(reg, I2C_MIDDLE_BYTE, __func__)) {
        std::puts(ADDR_NAKED);
        return false;
    }
    if (!acknowledged(value, I2C_LAST_BYTE, __func__)) {
        std::puts(DATA_NAKED);
        return false;
    }
    return true;
}

std::uint16_t bs_i2c_read(std::uint8_t device, std::uint8_t reg)
{
    if (!acknowledged(write_address(device), I2C_START_ADDRESS, __func__)) {
        std::puts(ID_NAKED);
        return I2C_READ_FAILED;
    }
    if (!acknowledged(reg, I2C_MIDDLE_BYTE, __func__)) {
        std::puts(ADDR_NAKED);
        return I2C_READ_FAILED;
    }
    if (!acknowledged(static_cast<std::uint8_t>(write_address(device) | 1), I2C_START_ADDRESS, __func__)) {
        std::puts(ID_NAKED);
        return I2C_READ_FAILED;
    }
    const std::uint16_t result = i2c_step(std::nullopt, I2C_READ_BYTE, __func__);
    std::printf("... I2C ID: 0x%x, Addr: 0x%x, RdData: 0x%x\n", device, reg, result);
    return result;
}
