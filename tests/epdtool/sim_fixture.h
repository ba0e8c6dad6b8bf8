// A fresh hardware model behind the driver, with the event log on, for each
// test; a suite derives its own class from driver_fixture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>
#include <vector>

#include "flash_commands.h"
#include "epd_chip.h"
#include "platform.h"
#include "sim.h"

// A new machine behind the program's existing mappings.  The SoC's GPIO
// block comes back with its reset directions, so RESET and HDC are made
// outputs again, as the driver did when it mapped the block.
inline void reset_machine(const sim::config &cfg)
{
    sim::reset(cfg);
    void *direction = reinterpret_cast<void *>(std::uintptr_t{sim::GPIO2_PHYS_BASE} + gpio_reg::DIRECTION);
    platform::write32(direction, platform::read32(direction) | (1u << RESET_PIN) | (1u << HDC_PIN));
    sim::clear_events();
}

class driver_fixture : public ::testing::Test {
protected:
    void SetUp() override { reset(); }

    // Rebuild the machine with changes to the default configuration.
    static void reset(void (*adjust)(sim::config &) = nullptr)
    {
        sim::config cfg;
        cfg.record = true;
        if (adjust != nullptr)
            adjust(cfg);
        reset_machine(cfg);
    }

    // For the child of a death test around a busy poll: a time limit that
    // never expires gets it killed by SIGXCPU after `seconds` of processor
    // time (the test fails) instead of spinning on past the test.
    static void limit_processor_time(rlim_t seconds = 30)
    {
        const rlimit limit{seconds, seconds + 1};
        if (setrlimit(RLIMIT_CPU, &limit) != 0)
            std::abort();
    }

    // The SPI master as the flash access sequence leaves it, events cleared:
    // a new flash session, the test's until it ends.
    flash_session &start_flash_access()
    {
        _session.reset();
        _session.emplace(flash_session::access::begin);
        sim::clear_events();
        return *_session;
    }

    // The session start_flash_access began.
    flash_session &session() { return *_session; }

    static std::vector<sim::event> events_of(sim::event_kind kind)
    {
        std::vector<sim::event> found;
        std::copy_if(sim::events().begin(), sim::events().end(), std::back_inserter(found),
                     [kind](const sim::event &e) { return e.kind == kind; });
        return found;
    }

    static std::vector<std::vector<std::uint8_t>> flash_frames()
    {
        std::vector<std::vector<std::uint8_t>> frames;
        for (const auto &e : events_of(sim::event_kind::flash_frame))
            frames.push_back(e.bytes);
        return frames;
    }

private:
    std::optional<flash_session> _session;
};
