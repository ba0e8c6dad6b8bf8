// Runs with standard output, standard error or both closed, as a daemon, an
// init script or `>&-` starts a program: whatever the program would have
// printed must not reach a device or a file it opens instead.
#pragma once

#include "run_program.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// One way of starting a program with standard descriptors closed.
struct closed_outputs {
    const char *name;     // "stdout", "stderr", "both"
    std::vector<int> fds; // for run_options::closed_fds
};

// Standard output, standard error, and both.
extern const std::vector<closed_outputs> CLOSED_OUTPUTS;

// The regular files directly in a directory, by name.
using dir_files = std::map<std::string, std::string>;

dir_files files_in(const std::string &dir);
// Leaves exactly `files` in `dir` (which holds no subdirectories).
void set_files(const std::string &dir, const dir_files &files);

// Runs `run` with every standard descriptor open, then once with each set of
// CLOSED_OUTPUTS closed (`run` passes the set on as run_options::closed_fds),
// every time from `dir` holding exactly `before`. Each run with closed
// descriptors must end with the status of the open one and leave the files
// in `dir` byte for byte as the open one left them, with no file more or
// less. Gives the open run's result, for the caller to check that the run
// is the one it means.
run_result expect_same_with_outputs_closed(const std::string &dir, const dir_files &before,
                                           const std::function<run_result(const std::vector<int> &closed)> &run);

} // namespace test_support
