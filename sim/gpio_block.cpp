#include "gpio_block.h"

namespace sim {

gpio_block::gpio_block(core &c, controller &ctrl)
    : _core(c), _ctrl(ctrl), _latch(1u << RESET_PIN | 1u << HDC_PIN)
{
}

// Any other SET or CLEAR: refused where it writes an input pin, then every
// line follows the new latch.
void gpio_block::drive(std::uint32_t bits, const char *which, std::uint32_t latch)
{
    const std::uint32_t direction = _direction;
    if ((bits & LINES & ~direction) != 0)
        refuse_input(bits, which);
    _latch = latch;
    update(direction, latch);
}

void gpio_block::update(std::uint32_t direction, std::uint32_t latch)
{
    // An output follows its latch, an input its pull-up.
    const std::uint32_t high = ~direction | latch;
    const bool reset = (high & 1u << RESET_PIN) != 0;
    const bool hdc = (high & 1u << HDC_PIN) != 0;
    if (hdc != _hdc) {
        if (hdc)
            _ctrl.hdc_rising();
        _hdc = hdc;
        if (_core.watched)
            show_hdc();
    }
    if (reset != _reset)
        reset_changed(reset);
}

// A sample while the controller still holds HRDY low after a command
// counts the hold down.
std::uint32_t gpio_block::levels_while_held()
{
    bool hrdy = _ctrl.sample_hrdy();
    return pin_levels(hrdy);
}

void gpio_block::set_direction(std::uint32_t value)
{
    if ((value & 1u << HRDY_PIN) != 0)
        _core.violation("GPIO direction 0x%08x makes pin %u (HRDY, driven by the controller) an output",
                        value, HRDY_PIN);
    _direction = value;
    _hdc_plain = (value & HDC_BIT) != 0 && !_core.watched;
    update(value, _latch);
}

void gpio_block::refuse_input(std::uint32_t bits, const char *which) const
{
    const std::uint32_t inputs = bits & LINES & ~_direction;
    unsigned pin = 0;
    while ((inputs & 1u << pin) == 0)
        ++pin;
    _core.violation("GPIO pin %u written while configured as input (%s register, value 0x%08x)", pin, which, bits);
}

// Levels follow the latch for outputs and the pull-ups for inputs.
void gpio_block::show_hdc() const
{
    if (_core.outputs.traces(trace_event::GPIO))
        _core.outputs.trace_line("gpio HDC %d", _hdc ? 1 : 0);
    _core.outputs.change(wire::hdc, _hdc ? 1 : 0);
}

void gpio_block::reset_changed(bool reset)
{
    _reset = reset;
    if (_core.outputs.traces(trace_event::GPIO))
        _core.outputs.trace_line("gpio RESET %d", reset ? 1 : 0);
    _core.outputs.change(wire::reset, reset ? 1 : 0);
    _ctrl.reset_line(reset);
}

} // namespace sim
