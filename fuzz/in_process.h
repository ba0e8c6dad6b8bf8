// Running a tool's main() inside a fuzz target: its output discarded, and its
// exit() brought back to the harness (a target using this is linked with
// --wrap=exit).
#pragma once

#include <string>
#include <vector>

namespace in_process {

// Whether a main() is running under run() right now.
bool inside();

// Runs entry(argc, argv) with standard output, and standard error if asked,
// going nowhere; gives what it returned or the status it passed to exit().
int run(int (*entry)(int, char **), std::vector<std::string> &args, bool quiet_stderr);

} // namespace in_process
