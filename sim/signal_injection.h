// Signals injected at exact points of a run (EPDSIM_FAULT signal=...).
#pragma once

#include "run_counts.h"
#include "sim.h"

#include <vector>

namespace sim {

struct core;

class signal_injection {
public:
    // `owner` flushes the outputs and stops the run if a signal cannot be raised.
    signal_injection(const core &owner, run_counts &counts, const std::vector<signal_fault> &signals)
        : _owner(owner), _counts(counts), _signals(signals)
    {
    }

    // The run has passed one more `m`: counts it and raises the signals
    // injected for it.
    void passed(moment m)
    {
        ++_counts.moments[static_cast<unsigned>(m)];
        if (!_signals.empty()) [[unlikely]]
            raise_injected(m);
    }

private:
    const core &_owner;
    run_counts &_counts;
    const std::vector<signal_fault> &_signals;

    void raise_injected(moment m);
};

} // namespace sim
