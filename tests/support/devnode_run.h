// Running a shipped tool with the device-node double (tests/devnode)
// preloaded, so that its device and /tmp opens go to the test's files.
#pragma once

#include "run_program.h"

namespace test_support {

// The double's settings; those not in `options.env` are removed from the
// tool's environment, so the test's own environment never leaks into a run.
extern const std::vector<std::string> DEVNODE_VARIABLES;

run_result run_with_devnode(const std::string &program, const std::vector<std::string> &args,
                            run_options options = {});

} // namespace test_support
