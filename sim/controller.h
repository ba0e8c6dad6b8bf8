// The e-paper controller as seen from its 16-bit host bus: the command /
// register / data state machine, the HRDY handshake, the register file with
// the PLL, and the SPI and I2C masters that lead to the flash and the I2C
// device.
#pragma once

#include "core.h"
#include "flash_chip.h"
#include "i2c_device.h"
#include "i2c_master.h"
#include "register_table.h"
#include "spi_master.h"

#include <cstdint>

namespace sim {

constexpr std::uint16_t PLL_LOCKED = 0x0001;     // PLL_STATUS: the PLL is stable
constexpr std::uint16_t PLL_LOCK_BITS = 0x0301;  // set in POWER_SAVE when the PLL locks
constexpr std::uint16_t PANEL_POWER_ON = 0x1F1F;

constexpr std::uint16_t HOST_CMD_READ_REG = 0x10;
constexpr std::uint16_t HOST_CMD_WRITE_REG = 0x11;

class controller {
public:
    // What the configuration says of the controller, read once.
    struct settings {
        explicit settings(const config &cfg)
            : product(cfg.product), hrdy_delay(cfg.hrdy_delay), pll_reads(cfg.pll_reads),
              hrdy_stuck(cfg.fault.hrdy_stuck), pll_stuck(cfg.fault.pll_stuck), selftest(cfg.fault.selftest)
        {
        }
        std::uint16_t product;  // register 0x0002
        unsigned hrdy_delay;    // HRDY samples low after each command
        unsigned pll_reads;     // PLL status reads still unlocked after the set-up
        bool hrdy_stuck;        // the faults
        bool pll_stuck;
        bool selftest;
    };

    controller(core &c, flash_chip &flash, i2c_device &device);

    void store(std::uint16_t value, bool hdc);
    std::uint16_t load();
    // One sample of the HRDY line by the host; gives the level seen.
    bool sample_hrdy()
    {
        bool level = _hrdy;
        if (_bus.hrdy_pending != 0 && --_bus.hrdy_pending == 0)
            update_hrdy();
        return level;
    }
    bool hrdy() const { return _hrdy; }
    // HRDY is held low for more samples after a command.
    bool hrdy_held() const { return _bus.hrdy_pending != 0; }
    // HRDY is still held low after a command (a stuck HRDY is a fault of its
    // own, which the host's time-out reports).
    bool settling() const { return _bus.hrdy_pending != 0 && !_settings.hrdy_stuck; }
    void reset_line(bool high);
    // HDC is about to rise: the host must have seen HRDY high after a command first.
    void hdc_rising() const
    {
        if (settling()) [[unlikely]]
            hdc_while_settling();
    }
    std::uint16_t peek(std::uint16_t number) const;

private:
    enum class bus_state : std::uint8_t {
        idle,            // a command is due
        read_register,   // after 0x10: the register number
        read_value,      // a load gives the value
        write_register,  // after 0x11: the register number
        write_value,     // the value to store
    };
    struct host_bus_state {
        bus_state state = bus_state::idle;
        std::uint16_t reg = 0;
        const register_row *row = nullptr;  // of `reg`, once checked
        std::uint16_t last_command = 0;
        unsigned hrdy_pending = 0;  // HRDY samples still low after the last command
    };
    struct pll_state {
        unsigned good = 0;        // bit i: set-up register i was written with its required value
        unsigned zero_reads = 0;
        bool locked = false;
    };

    core &_core;
    const settings _settings;
    const bool _watched;  // of the core, read on every register access
    host_bus_state _bus;
    bool _hrdy;
    bool _in_reset = false;
    register_file _regs;
    pll_state _pll;
    spi_master _spi;
    i2c_master _i2c;

    void update_hrdy();
    [[noreturn]] void hdc_while_settling() const;
    void command(std::uint16_t value);
    // The register number of a read or write: checked, then the load or the value is due.
    void register_number(std::uint16_t value, bool hdc, bool write);
    [[noreturn, gnu::cold]] void refuse_register_number(std::uint16_t value, bool hdc, bool write) const;
    void expect_parameter(std::uint16_t value, bool hdc, const char *what) const;
    // The row of a register the host may read or write; refuses any other.
    const register_row *check_access(std::uint16_t number, bool write) const;
    void watch_write(std::uint16_t value);
    void watch_read(std::uint16_t value);
    void watched_write(std::uint16_t value);
    std::uint16_t noted_load();
    std::uint16_t read_register(const register_row &row);
    // A register of the controller's own, as the host reads it.
    std::uint16_t plain_value(std::uint16_t number) const;
    void write_register(const register_row &row, std::uint16_t value);
    void reset_registers();
    std::uint16_t pll_status();
};

} // namespace sim
