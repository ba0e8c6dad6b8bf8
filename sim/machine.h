// The whole simulated board: the controller with its flash and I2C device
// and the GPIO block, on one virtual clock.  One instance per process, built
// on first use from the environment (the tool's static initialisation may
// already reach it) or replaced by sim::reset.
#pragma once

#include "controller.h"
#include "core.h"
#include "flash_chip.h"
#include "gpio_block.h"
#include "i2c_device.h"

#include <cstdint>

namespace sim {

class machine {
public:
    explicit machine(const config &cfg);
    machine(const machine &) = delete;
    machine &operator=(const machine &) = delete;

    static machine &get()
    {
        machine *m = slot();
        if (m == nullptr) [[unlikely]]
            m = build_from_env();
        return *m;
    }
    static void replace(const config &cfg);

    core &state() { return _core; }
    flash_chip &flash() { return _flash; }
    controller &ctrl() { return _ctrl; }
    i2c_device &device() { return _device; }

    void port_store(std::uint16_t value)
    {
        tick();
        ++_core.counts.port_stores;
        const bool hdc = _gpio.hdc();
        if (_core.watched) [[unlikely]]
            watch_port_store(value, hdc);
        _ctrl.store(value, hdc);
    }

    std::uint16_t port_load()
    {
        tick();
        ++_core.counts.port_loads;
        if (_core.watched) [[unlikely]]
            return watched_port_load();
        return _ctrl.load();
    }

    std::uint32_t gpio_levels()
    {
        tick();
        ++_core.counts.gpio_reads;
        return _gpio.levels();
    }

    std::uint32_t gpio_direction()
    {
        tick();
        ++_core.counts.gpio_reads;
        return _gpio.direction();
    }

    // `offset` is one of the writable GPIO registers.
    void gpio_store(std::uint32_t offset, std::uint32_t value)
    {
        tick();
        ++_core.counts.gpio_writes;
        if (_core.log.record_bus) [[unlikely]]
            _core.log.push(event_kind::gpio_write, offset, value);
        switch (offset) {
        case gpio_reg::DIRECTION: _gpio.set_direction(value); break;
        case gpio_reg::SET: _gpio.set(value); break;
        default: _gpio.clear(value); break;
        }
    }

    // The driver's pause after it drives a GPIO line.
    void settle()
    {
        ++_core.counts.settles;
        _core.clock.now += SETTLE_NS;
    }

    // Gives the seconds not slept when a signal cut a real pause short.
    unsigned sleep(unsigned seconds);

private:
    core _core;
    flash_chip _flash;
    i2c_device _device;
    controller _ctrl;
    gpio_block _gpio;

    void tick() { _core.clock.now += BUS_ACCESS_NS; }
    void watch_port_store(std::uint16_t value, bool hdc);
    std::uint16_t watched_port_load();

    static machine *&slot()
    {
        static machine *current = nullptr;
        return current;
    }
    static machine *build_from_env();
    static void install(machine *m);
};

} // namespace sim
