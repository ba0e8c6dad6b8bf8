// The SoC GPIO block with the three handshake lines of the controller.
#pragma once

#include "controller.h"
#include "core.h"

#include <cstdint>

namespace sim {

constexpr unsigned RESET_PIN = 14;
constexpr unsigned HDC_PIN = 16;
constexpr unsigned HRDY_PIN = 17;

namespace gpio_reg {
constexpr std::uint32_t LEVEL = 0x08;
constexpr std::uint32_t DIRECTION = 0x14;
constexpr std::uint32_t SET = 0x20;
constexpr std::uint32_t CLEAR = 0x2C;
} // namespace gpio_reg

// Unrelated pins the boot firmware already made outputs.
constexpr std::uint32_t DIRECTION_AT_BOOT = 0x00000003;

class gpio_block {
public:
    gpio_block(core &c, controller &ctrl);

    // Reading the level register samples HRDY once.
    std::uint32_t levels()
    {
        if (_ctrl.hrdy_held()) [[unlikely]]
            return levels_while_held();
        return pin_levels(_ctrl.hrdy());
    }
    std::uint32_t direction() const { return _direction; }
    void set_direction(std::uint32_t value);
    void set(std::uint32_t bits)
    {
        if (bits == HDC_BIT && _hdc_plain) [[likely]] {
            if (!_hdc && _ctrl.settling()) [[unlikely]]
                _ctrl.hdc_rising();
            _latch |= HDC_BIT;
            _hdc = true;
            return;
        }
        drive(bits, "set", _latch | bits);
    }
    void clear(std::uint32_t bits)
    {
        if (bits == HDC_BIT && _hdc_plain) [[likely]] {
            _latch &= ~HDC_BIT;
            _hdc = false;
            return;
        }
        drive(bits, "clear", _latch & ~bits);
    }
    bool hdc() const { return _hdc; }

private:
    static constexpr std::uint32_t HDC_BIT = 1u << HDC_PIN;
    static constexpr std::uint32_t LINES = 1u << RESET_PIN | HDC_BIT | 1u << HRDY_PIN;

    core &_core;
    controller &_ctrl;
    std::uint32_t _direction = DIRECTION_AT_BOOT;
    std::uint32_t _latch;
    bool _reset = true;  // both pulled high while nobody drives them
    bool _hdc = true;
    // A SET or CLEAR of HDC alone changes nothing but HDC: it is an output
    // and nothing watches the run.  Most of a run's bus accesses are these.
    bool _hdc_plain = false;

    void drive(std::uint32_t bits, const char *which, std::uint32_t latch);
    void update(std::uint32_t direction, std::uint32_t latch);
    std::uint32_t pin_levels(bool hrdy) const
    {
        return (_latch & _direction & ~LINES) | (_reset ? 1u << RESET_PIN : 0) | (_hdc ? HDC_BIT : 0) |
               (hrdy ? 1u << HRDY_PIN : 0);
    }
    std::uint32_t levels_while_held();
    [[noreturn]] void refuse_input(std::uint32_t bits, const char *which) const;
    void show_hdc() const;
    void reset_changed(bool reset);
};

} // namespace sim
