// The e-paper controller's host bus: the one path from epdtool to the
// controller.  A 16-bit data port in the controller window plus three GPIO
// lines (RESET, HDC, HRDY) in the SoC's GPIO block, both mapped from
// /dev/mem, turned into register reads, register writes and bare commands.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t MAP_SIZE = 4096;
constexpr std::uint32_t EP_PHYS_BASE = 0x80000000u;     // controller host-bus window
constexpr std::uint32_t GPIO2_PHYS_BASE = 0xD4019000u;  // SoC GPIO block

// The names of registers, bits and pins are the ones the hardware model
// (sim/) gives the same things; each side keeps its own constants.

// GPIO block registers, byte offsets from the mapping.
namespace gpio_reg {
constexpr std::uintptr_t LEVEL = 0x08;
constexpr std::uintptr_t DIRECTION = 0x14;
constexpr std::uintptr_t SET = 0x20;
constexpr std::uintptr_t CLEAR = 0x2C;
} // namespace gpio_reg

// The handshake lines' pin numbers in the GPIO block.
constexpr unsigned RESET_PIN = 14;
constexpr unsigned HDC_PIN = 16;
constexpr unsigned HRDY_PIN = 17;

// Host commands, sent with HDC low.
constexpr std::uint16_t HOST_CMD_READ_REG = 0x10;
constexpr std::uint16_t HOST_CMD_WRITE_REG = 0x11;

// Controller registers.
namespace reg {
constexpr std::uint16_t REVISION = 0x0000;
constexpr std::uint16_t PRODUCT_CODE = 0x0002;
constexpr std::uint16_t CONFIG = 0x0004;
constexpr std::uint16_t POWER_SAVE = 0x0006;
constexpr std::uint16_t PLL_STATUS = 0x000A;
constexpr std::uint16_t PLL_SETUP_0 = 0x0010;
constexpr std::uint16_t PLL_SETUP_1 = 0x0012;
constexpr std::uint16_t PLL_SETUP_2 = 0x0014;
constexpr std::uint16_t PLL_SETUP_3 = 0x0016;
constexpr std::uint16_t CLOCK_SETUP = 0x0106;
constexpr std::uint16_t SPI_READ_DATA = 0x0200;
constexpr std::uint16_t SPI_WRITE_DATA = 0x0202;
constexpr std::uint16_t SPI_CONTROL = 0x0204;
constexpr std::uint16_t SPI_STATUS = 0x0206;
constexpr std::uint16_t SPI_CHIP_SELECT = 0x0208;
constexpr std::uint16_t I2C_STATUS = 0x0218;
constexpr std::uint16_t I2C_COMMAND = 0x021A;
constexpr std::uint16_t I2C_DATA = 0x021E;
constexpr std::uint16_t PANEL_POWER = 0x0232;
constexpr std::uint16_t SCRATCH_0 = 0x0304;
constexpr std::uint16_t SCRATCH_1 = 0x030A;
} // namespace reg

// Register bits and values with a meaning of their own.
constexpr std::uint16_t POWER_SAVE_MODE = 0x0001;   // reg::POWER_SAVE: power-save mode on
constexpr std::uint16_t PLL_LOCKED = 0x0001;        // reg::PLL_STATUS: the PLL is stable
constexpr std::uint16_t SPI_SHIFT_OUT = 0x0100;     // reg::SPI_WRITE_DATA: send the low byte
constexpr std::uint16_t SPI_CLOCK_IN = 0x0000;      // reg::SPI_WRITE_DATA: clock one byte in
constexpr std::uint16_t SPI_FLASH_ENABLE = 0x0019;  // reg::SPI_CONTROL: the flash interface on
constexpr std::uint16_t SPI_BUSY = 0x0008;          // reg::SPI_STATUS: a byte transfer in progress
constexpr std::uint16_t I2C_BUSY = 0x0001;          // reg::I2C_STATUS: a bus step in progress
constexpr std::uint16_t I2C_NAK = 0x0002;           // reg::I2C_STATUS: the last byte was not acknowledged
constexpr std::uint8_t I2C_ADDRESS_READ = 0x01;     // reg::I2C_DATA, address byte: the master reads
constexpr std::uint16_t PANEL_POWER_ON = 0x1F1F;    // reg::PANEL_POWER
constexpr std::uint16_t PANEL_POWER_OFF = 0x0000;
constexpr std::uint16_t SCRATCH_0_AFTER_RESET = 0x0123;  // what the scratch registers hold after reset
constexpr std::uint16_t SCRATCH_1_AFTER_RESET = 0x4567;

// reg::I2C_COMMAND: one bus step on the byte in reg::I2C_DATA.
namespace i2c_cmd {
constexpr std::uint16_t START = 0x31;      // start (or repeated start) and the address byte
constexpr std::uint16_t SEND = 0x01;       // a byte in the middle of a write
constexpr std::uint16_t SEND_LAST = 0x11;  // the last byte of a write, then stop
constexpr std::uint16_t RECEIVE = 0x17;    // receive one byte, not-acknowledge, stop
} // namespace i2c_cmd

// The handshake lines, as indexes into the controller's pin table.
enum pin_index { RESET = 0, HDC = 1, HRDY = 2 };

struct pin_entry {
    void *base;        // the mapped GPIO block
    unsigned bit;      // pin number within it
};

class bs_chip {
public:
    bs_chip();   // do_mmap
    ~bs_chip();  // undo_mmap
    bs_chip(const bs_chip &) = delete;
    bs_chip &operator=(const bs_chip &) = delete;

    int gpio_level(int pin);
    void gpio_set(int pin);
    void gpio_clear(int pin);
    int wait_hrdy();
    std::uint16_t rd_reg(std::uint16_t reg);
    void wr_reg(std::uint16_t reg, std::uint16_t value);
    void send_cmd(std::uint16_t cmd);
    void pulse_reset();
    void test_mmap();
    // Takes the device-wide hold that keeps other runs off the controller;
    // false with errno set when another process has it or it cannot be had.
    bool try_hold();
    // Whether the open output `fd` (named `path`) is the memory device the
    // controller is mapped through.
    bool is_device_file(int fd, const char *path) const;

private:
    void do_mmap();
    void undo_mmap();
    void command_phase(std::uint16_t cmd);
    std::uint16_t read_transaction(std::uint16_t reg);

    int _ep_fd;
    int _gpio2_fd;
    void *_ep_map;
    void *_gpio2_map;
    pin_entry _pins[3] = {};  // by pin_index, filled when the GPIO block is mapped
};

// The program's one controller, defined by the program that links the driver.
extern bs_chip chip;
