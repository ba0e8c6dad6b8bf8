// The summary of a run that EPDSIM_REPORT asks for: a small JSON object
// written when the run ends, however it ends.
#pragma once

#include "clock.h"
#include "sim.h"

#include <string>
#include <utility>

namespace sim {

// How a run ended, as the report names it.
namespace ending {
constexpr const char *EXIT = "exit";              // the tool ended the process itself, any status
constexpr const char *REFUSED = "refused";        // the model refused an access or a file ("sim: ...")
constexpr const char *POWER_LOSS = "power loss";  // an injected power loss
constexpr const char *ABORT = "abort";            // the tool aborted (a fatal check)
} // namespace ending

class run_report {
public:
    // `path` empty: no report; `clock` and `counts` outlive it.
    run_report(std::string path, const virtual_clock &clock, const counters &counts)
        : _path(std::move(path)), _clock(clock), _counts(counts)
    {
    }

    const std::string &path() const { return _path; }
    // No report is written at the end: the file must stay as it was.
    void drop() { _path.clear(); }
    // Writes the report to its file, when there is one.  Uses only what an
    // abort's signal handler may use.  False when it could not be written; a
    // line on standard error then says why.
    bool write(const char *how) const;

private:
    std::string _path;
    const virtual_clock &_clock;
    const counters &_counts;
};

} // namespace sim
