// The e-paper controller as seen from its 16-bit host bus: the command /
// register / data state machine, the HRDY handshake, the registers, and the
// SPI and I2C masters that lead to the flash and the I2C device.
#pragma once

#include "core.h"
#include "flash_chip.h"
#include "i2c_device.h"

#include <cstdint>

namespace sim {

namespace reg {
constexpr std::uint16_t REVISION = 0x0000;
constexpr std::uint16_t PRODUCT = 0x0002;
constexpr std::uint16_t VARIANT = 0x0004;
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

constexpr std::uint16_t REVISION_VALUE = 0x0049;
constexpr std::uint16_t VARIANT_VALUE = 0x0001;
constexpr std::uint16_t SCRATCH_0_RESET = 0x0123;
constexpr std::uint16_t SCRATCH_1_RESET = 0x4567;
constexpr std::uint16_t PLL_LOCK_BITS = 0x0301;  // set in POWER_SAVE when the PLL locks
constexpr std::uint16_t SPI_ENABLED = 0x0019;
constexpr std::uint16_t SPI_BUSY_BIT = 0x0008;
constexpr std::uint16_t PANEL_ON = 0x1F1F;

constexpr std::uint16_t HOST_READ = 0x10;
constexpr std::uint16_t HOST_WRITE = 0x11;

class controller {
public:
    controller(core &c, flash_chip &flash, i2c_device &device);

    void store(std::uint16_t value, bool hdc);
    std::uint16_t load();
    // One sample of the HRDY line by the host; gives the level seen.
    bool sample_hrdy()
    {
        bool level = _hrdy;
        if (_hrdy_pending != 0 && --_hrdy_pending == 0)
            update_hrdy();
        return level;
    }
    bool hrdy() const { return _hrdy; }
    void reset_line(bool high);
    // HDC is about to rise: the host must have seen HRDY high after a command first.
    void hdc_rising() const;
    std::uint16_t peek(std::uint16_t number) const;

private:
    enum class bus_state : std::uint8_t {
        idle,            // a command is due
        read_register,   // after 0x10: the register number
        read_value,      // a load gives the value
        write_register,  // after 0x11: the register number
        write_value,     // the value to store
    };
    enum class i2c_transfer : std::uint8_t { none, writing, reading };

    core &_core;
    flash_chip &_flash;
    i2c_device &_device;

    bus_state _state = bus_state::idle;
    std::uint16_t _reg = 0;
    std::uint16_t _last_command = 0;
    unsigned _hrdy_pending = 0;
    bool _hrdy;
    bool _in_reset = false;

    std::uint16_t _power_save = 0;
    std::uint16_t _pll_setup[4] = {};
    unsigned _pll_good = 0;        // bit i: set-up register i holds its required value
    unsigned _pll_zero_reads = 0;
    bool _pll_locked = false;
    std::uint16_t _clock_setup = 0;

    std::uint16_t _spi_control = 0;
    std::uint16_t _spi_write = 0;
    std::uint8_t _spi_read = 0;
    unsigned _spi_busy = 0;        // status reads that still show busy
    bool _chip_select = false;

    std::uint16_t _i2c_data = 0;
    std::uint16_t _i2c_command = 0;
    std::uint8_t _i2c_received = 0;
    bool _i2c_nak = false;
    unsigned _i2c_busy = 0;
    i2c_transfer _i2c_transfer = i2c_transfer::none;

    std::uint16_t _panel_power = 0;
    std::uint16_t _scratch[2] = {SCRATCH_0_RESET, SCRATCH_1_RESET};

    void update_hrdy();
    void command(std::uint16_t value);
    void expect_parameter(std::uint16_t value, bool hdc, const char *what) const;
    void check_access(std::uint16_t number, bool write) const;
    std::uint16_t read_register(std::uint16_t number);
    void write_register(std::uint16_t number, std::uint16_t value);
    void reset_registers();
    std::uint16_t pll_status();
    void spi_transfer(std::uint16_t value);
    void chip_select(std::uint16_t value);
    void i2c_step(std::uint16_t value);
    std::uint16_t i2c_status() const;
};

} // namespace sim
