// The summary of a run that EPDSIM_REPORT asks for: a small JSON object
// written when the run ends, however it ends.
#pragma once

namespace sim {

struct core;

// How a run ended, as the report names it.
namespace ending {
constexpr const char *EXIT = "exit";              // the tool ended the process itself, any status
constexpr const char *REFUSED = "refused";        // the model refused an access or a file ("sim: ...")
constexpr const char *POWER_LOSS = "power loss";  // an injected power loss
constexpr const char *ABORT = "abort";            // the tool aborted (a fatal check)
} // namespace ending

// Writes the report of `c` to its configured file, when there is one.  Uses
// only what an abort's signal handler may use.  False when it could not be
// written; a line on standard error then says why.
bool write_run_report(const core &c, const char *how);

} // namespace sim
