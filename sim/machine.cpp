#include "machine.h"

#include "trace_file.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>

namespace sim {
namespace {

const config &checked(const config &cfg)
{
    if (!valid_flash_size(cfg.flash_size))
        config_error("flash size 0x%x is not a power of two from 64 KiB to 16 MiB", cfg.flash_size);
    return cfg;
}

// Gives the seconds left when a signal cut the pause short.
unsigned real_sleep(unsigned seconds)
{
    timespec left{static_cast<time_t>(seconds), 0};
    if (nanosleep(&left, &left) == 0 || errno != EINTR)
        return 0;
    return static_cast<unsigned>(left.tv_sec) + (left.tv_nsec > 0 ? 1u : 0u);
}

} // namespace

machine::machine(const config &cfg)
    : _core(checked(cfg)), _flash(_core), _device(_core.cfg.fault), _ctrl(_core, _flash, _device), _gpio(_core, _ctrl),
      _realtime(cfg.realtime)
{
}

void machine::watched_port_store(std::uint16_t value)
{
    tick();
    ++_core.counts.port_stores;
    const bool hdc = _gpio.hdc();
    if (_core.log.record_bus)
        _core.log.push(event_kind::port_store, value, hdc ? 1 : 0);
    _core.outputs.change(wire::data_port, value);
    _ctrl.store(value, hdc);
}

void machine::recorded_gpio_store(std::uint32_t offset, std::uint32_t value)
{
    tick();
    ++_core.counts.gpio_writes;
    _core.log.push(event_kind::gpio_write, offset, value);
    drive_gpio(offset, value);
}

std::uint16_t machine::watched_port_load()
{
    tick();
    ++_core.counts.port_loads;
    const std::size_t at = _core.log.events.size();
    const std::uint16_t value = _ctrl.load();
    if (_core.log.record_bus)  // the bus access comes before the transaction it completes
        _core.log.events.insert(_core.log.events.begin() + static_cast<std::ptrdiff_t>(at),
                                event{event_kind::port_load, value, 0, {}});
    _core.outputs.change(wire::data_port_load, value);
    return value;
}

unsigned machine::sleep(unsigned seconds)
{
    ++_core.counts.sleeps;
    if (_core.log.record)
        _core.log.push(event_kind::sleep, seconds, 0);
    if (_core.outputs.traces(trace_event::SLEEP))
        _core.outputs.trace_line("sleep %u", seconds);
    _core.outputs.flush_trace();
    _core.clock.now += std::uint64_t{seconds} * 1000000000u;
    unsigned left = _realtime ? real_sleep(seconds) : 0;
    _core.signals.passed(moment::sleep);
    return left;
}

// The instance is never destroyed at exit: the tool's own global object may
// still reach the platform while static objects are torn down.  Its outputs
// are flushed by an exit handler instead.
void machine::install(machine *m)
{
    static bool handler = false;
    if (!handler) {
        handler = true;
        if (std::atexit([] {
                // A run that never began (a command line the tool refused)
                // leaves the report as it was, as it leaves the others.
                machine *current = slot();
                if (current != nullptr && current->_core.outputs.opened()) {
                    current->_core.outputs.flush();
                    current->_core.outputs.stop_if_unwritten();
                    if (!current->_core.report.write(ending::EXIT))
                        _exit(VIOLATION_STATUS);
                }
            }) != 0)
            config_error("cannot register the exit handler");
        // An abort of the tool skips the exit handlers: the report is
        // written on its way out, and the abort goes on as before.
        struct sigaction action {};
        action.sa_handler = [](int) {
            if (machine *current = slot())
                (void)current->_core.report.write(ending::ABORT);
        };
        action.sa_flags = SA_RESETHAND;
        if (sigemptyset(&action.sa_mask) != 0 || sigaction(SIGABRT, &action, nullptr) != 0)
            config_error("cannot install the abort handler");
    }
    slot() = m;
}

// The process's own machine: its outputs wait for the run to begin (the
// tool takes the hold on the controller).
machine *machine::build_from_env()
{
    install(new machine(config_from_env()));
    return slot();
}

// A machine a program builds itself begins its run at once.
void machine::replace(const config &cfg)
{
    machine *old = slot();
    slot() = nullptr;
    delete old;  // closes its files before the new machine may reopen them
    machine *fresh = new machine(cfg);
    install(fresh);
    fresh->begin_run();
}

void machine::begin_run()
{
    _core.outputs.open();
}

void reset(const config &cfg)
{
    machine::replace(cfg);
}

const counters &stats()
{
    return machine::get().state().counts;
}

std::uint64_t now_ns()
{
    return machine::get().state().clock.now;
}

std::span<std::uint8_t> flash()
{
    return machine::get().flash().array();
}

std::uint16_t peek_reg(std::uint16_t number)
{
    return machine::get().ctrl().peek(number);
}

std::uint8_t i2c_device_reg(std::uint8_t index)
{
    return machine::get().device().reg(index);
}

const std::vector<event> &events()
{
    return machine::get().state().log.events;
}

void clear_events()
{
    machine::get().state().log.events.clear();
}

} // namespace sim
