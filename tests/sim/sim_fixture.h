// A fresh board for every test: in-memory flash, no files, no busy waits
// unless a test asks for them.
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

class sim_fixture : public ::testing::Test {
protected:
    void start(const sim::config &cfg = test_config())
    {
        _bus.reset();
        sim::reset(cfg);
        _bus = std::make_unique<host_bus>();
    }
    void start_ready(const sim::config &cfg = test_config())
    {
        start(cfg);
        _bus->bring_up();
    }
    host_bus &bus() { return *_bus; }

private:
    std::unique_ptr<host_bus> _bus;
};

} // namespace sim_test
