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
        bool hrdy = _ctrl.sample_hrdy();
        return (_latch & _direction & ~LINES) | (_reset ? 1u << RESET_PIN : 0) | (_hdc ? 1u << HDC_PIN : 0) |
               (hrdy ? 1u << HRDY_PIN : 0);
    }
    std::uint32_t direction() const { return _direction; }
    void set_direction(std::uint32_t value);
    void set(std::uint32_t bits) { drive(bits, "set", _latch | bits); }
    void clear(std::uint32_t bits) { drive(bits, "clear", _latch & ~bits); }
    bool hdc() const { return _hdc; }

private:
    static constexpr std::uint32_t LINES = 1u << RESET_PIN | 1u << HDC_PIN | 1u << HRDY_PIN;

    core &_core;
    controller &_ctrl;
    std::uint32_t _direction = DIRECTION_AT_BOOT;
    std::uint32_t _latch;
    bool _reset = true;  // both pulled high while nobody drives them
    bool _hdc = true;

    // Every HDC change passes here: the common case stays inline.  The
    // levels come from the values in hand, not read back from the members
    // just stored (a wide reload of a narrow store stalls the processor).
    void drive(std::uint32_t bits, const char *which, std::uint32_t latch)
    {
        const std::uint32_t direction = _direction;
        if ((bits & LINES & ~direction) != 0) [[unlikely]]
            refuse_input(bits, which);
        _latch = latch;
        update(direction, latch);
    }
    void update(std::uint32_t direction, std::uint32_t latch)
    {
        // An output follows its latch, an input its pull-up.
        const std::uint32_t high = ~direction | latch;
        const bool reset = (high & 1u << RESET_PIN) != 0;
        const bool hdc = (high & 1u << HDC_PIN) != 0;
        if (hdc != _hdc) {
            if (hdc)
                _ctrl.hdc_rising();
            _hdc = hdc;
            if (_core.watched) [[unlikely]]
                show_hdc();
        }
        if (reset != _reset) [[unlikely]]
            reset_changed(reset);
    }
    [[noreturn]] void refuse_input(std::uint32_t bits, const char *which) const;
    void show_hdc() const;
    void reset_changed(bool reset);
};

} // namespace sim
