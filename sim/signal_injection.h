// Signals injected at exact points of a run (EPDSIM_FAULT signal=...).
#pragma once

#include "run_counts.h"
#include "sim.h"

#include <utility>
#include <vector>

namespace sim {

class run_outputs;
class run_stop;

class signal_injection {
public:
    // `outputs` are flushed before each signal; `owner` stops the run if a
    // signal cannot be raised.  Both, and `counts`, outlive it.
    signal_injection(const run_stop &owner, const run_outputs &outputs, run_counts &counts,
                     std::vector<signal_fault> signals)
        : _owner(owner), _outputs(outputs), _counts(counts), _signals(std::move(signals))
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
    const run_stop &_owner;
    const run_outputs &_outputs;
    run_counts &_counts;
    const std::vector<signal_fault> _signals;

    void raise_injected(moment m);
};

} // namespace sim
