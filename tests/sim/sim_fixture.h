// A fresh board for every test: in-memory flash, no files, no busy waits
// unless a test asks for them; a suite derives its own class from
// sim_fixture and drives the board through bus().
#pragma once

#include "host_bus.h"
#include "sim.h"

#include <gtest/gtest.h>
#include <memory>

namespace sim_test {

inline sim::config test_config()
{
    sim::config cfg;
    cfg.flash_path.clear();
    return cfg;
}

} // namespace sim_test

class sim_fixture : public ::testing::Test {
protected:
    void start(const sim::config &cfg = sim_test::test_config())
    {
        _bus.reset();
        sim::reset(cfg);
        _bus = std::make_unique<sim_test::host_bus>();
    }
    void start_ready(const sim::config &cfg = sim_test::test_config())
    {
        start(cfg);
        _bus->bring_up();
    }
    sim_test::host_bus &bus() { return *_bus; }

private:
    std::unique_ptr<sim_test::host_bus> _bus;
};
