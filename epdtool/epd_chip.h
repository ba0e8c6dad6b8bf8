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

// GPIO block registers, byte offsets from the mapping.
constexpr std::uintptr_t GPIO_LEVEL = 0x08;
constexpr std::uintptr_t GPIO_DIRECTION = 0x14;
constexpr std::uintptr_t GPIO_SET = 0x20;
constexpr std::uintptr_t GPIO_CLEAR = 0x2C;

// Host commands, sent with HDC low.
constexpr std::uint16_t HOST_CMD_READ_REG = 0x10;
constexpr std::uint16_t HOST_CMD_WRITE_REG = 0x11;

// Controller registers.
constexpr std::uint16_t REG_REVISION = 0x0000;
constexpr std::uint16_t REG_PRODUCT_CODE = 0x0002;
constexpr std::uint16_t REG_CONFIG = 0x0004;
constexpr std::uint16_t REG_POWER_SAVE = 0x0006;
constexpr std::uint16_t REG_PLL_STATUS = 0x000A;
constexpr std::uint16_t REG_PLL_CONFIG0 = 0x0010;
constexpr std::uint16_t REG_PLL_CONFIG1 = 0x0012;
constexpr std::uint16_t REG_PLL_CONFIG2 = 0x0014;
constexpr std::uint16_t REG_PLL_CONFIG3 = 0x0016;
constexpr std::uint16_t REG_CLOCK_CONFIG = 0x0106;
constexpr std::uint16_t REG_SPI_READ_DATA = 0x0200;
constexpr std::uint16_t REG_SPI_WRITE_DATA = 0x0202;
constexpr std::uint16_t REG_SPI_CONTROL = 0x0204;
constexpr std::uint16_t REG_SPI_STATUS = 0x0206;
constexpr std::uint16_t REG_SPI_CHIP_SELECT = 0x0208;
constexpr std::uint16_t REG_I2C_STATUS = 0x0218;
constexpr std::uint16_t REG_I2C_COMMAND = 0x021A;
constexpr std::uint16_t REG_I2C_DATA = 0x021E;
constexpr std::uint16_t REG_PANEL_POWER = 0x0232;
constexpr std::uint16_t REG_SCRATCH_A = 0x0304;
constexpr std::uint16_t REG_SCRATCH_B = 0x030A;

// Register values with a meaning of their own.
constexpr std::uint16_t SPI_FLASH_ENABLE = 0x0019;  // REG_SPI_CONTROL: the flash interface on
constexpr std::uint16_t PANEL_POWER_ON = 0x1F1F;    // REG_PANEL_POWER
constexpr std::uint16_t PANEL_POWER_OFF = 0x0000;
constexpr std::uint16_t SCRATCH_A_AFTER_RESET = 0x0123;  // what the scratch registers hold after reset
constexpr std::uint16_t SCRATCH_B_AFTER_RESET = 0x4567;

// The handshake lines, as indexes into PinTable.
enum pin_index { RESET = 0, HDC = 1, HRDY = 2 };

struct pin_entry {
    void *base;        // the mapped GPIO block
    unsigned bit;      // pin number within it
};
extern pin_entry PinTable[3];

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
    // Whether `path` is the memory device the controller is mapped through.
    bool is_device_file(const char *path) const;

private:
    void do_mmap();
    void undo_mmap();
    void command_phase(std::uint16_t cmd);
    std::uint16_t read_transaction(std::uint16_t reg);

    int _ep_fd;
    int _gpio2_fd;
    void *_ep_map;
    void *_gpio2_map;
};

// The program's one controller, defined by the program that links the driver.
extern bs_chip chip;

// Reads `reg` until bit `bit` equals the low bit of `value`; gives that bit.
// Past `limit_ms` it reports "[step] !!! ERROR: timed out ... waiting for
// <what>" and ends the tool.
int wait_reg_bit(std::uint16_t reg, unsigned bit, int value, const char *step, const char *what,
                 std::uint32_t limit_ms);
