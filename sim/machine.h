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

    // The machine whose windows the tool has mapped: mapping one built it.
    static machine &mapped() { return *slot(); }
    static machine &get()
    {
        machine *m = slot();
        if (m == nullptr) [[unlikely]]
            m = build_from_env();
        return *m;
    }
    static void replace(const config &cfg);
    // The run begins: the outputs are made now.
    void begin_run();

    core &state() { return _core; }
    flash_chip &flash() { return _flash; }
    controller &ctrl() { return _ctrl; }
    i2c_device &device() { return _device; }

    // The bus accesses.  Each is counted and charged to the clock; when
    // something watches the run, it takes the whole way out of line.
    void port_store(std::uint16_t value)
    {
        if (_core.watched) [[unlikely]] {
            watched_port_store(value);
            return;
        }
        tick();
        ++_core.counts.port_stores;
        _ctrl.store(value, _gpio.hdc());
    }

    std::uint16_t port_load()
    {
        if (_core.watched) [[unlikely]]
            return watched_port_load();
        tick();
        ++_core.counts.port_loads;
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
        if (_core.log.record_bus) [[unlikely]] {
            recorded_gpio_store(offset, value);
            return;
        }
        tick();
        ++_core.counts.gpio_writes;
        drive_gpio(offset, value);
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
    const bool _realtime;  // sleeps take real time too

    void tick() { _core.clock.now += BUS_ACCESS_NS; }
    void watched_port_store(std::uint16_t value);
    std::uint16_t watched_port_load();
    void recorded_gpio_store(std::uint32_t offset, std::uint32_t value);
    void drive_gpio(std::uint32_t offset, std::uint32_t value)
    {
        switch (offset) {
        case gpio_reg::DIRECTION: _gpio.set_direction(value); break;
        case gpio_reg::SET: _gpio.set(value); break;
        default: _gpio.clear(value); break;
        }
    }

    static machine *&slot()
    {
        static machine *current = nullptr;
        return current;
    }
    static machine *build_from_env();
    static void install(machine *m);
};

} // namespace sim
