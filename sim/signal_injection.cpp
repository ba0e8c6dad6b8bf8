/*
 * Counts each moment of the run and raises, after flushing the outputs, the signals injected for
 * the count just reached.
 */
#include "signal_injection.h"

#include "outputs.h"
#include "run_stop.h"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace sim {

void signal_injection::raise_injected(moment m)
{
    for (const signal_fault &f : _signals) {
        // passed() has already counted this moment, so counts run from 1; every fault matching it
        // is raised in turn.
        if (f.at == m && f.count == _counts.moments[static_cast<unsigned>(m)]) {
            _outputs.flush();  // what was traced so far survives a SIGKILL
            if (::raise(f.signal) != 0)
                _owner.fail("cannot raise signal %d: %s", f.signal, std::strerror(errno));
        }
    }
}

} // namespace sim
