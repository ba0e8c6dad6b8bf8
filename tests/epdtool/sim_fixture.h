// A fresh hardware model with the event log on, for each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim.h"

class sim_test : public ::testing::Test {
protected:
    void SetUp() override { reset(); }

    // Rebuild the machine with changes to the default configuration.
    void reset(void (*adjust)(sim::config &) = nullptr)
    {
        sim::config cfg;
        cfg.record = true;
        if (adjust != nullptr)
            adjust(cfg);
        sim::reset(cfg);
    }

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
};
