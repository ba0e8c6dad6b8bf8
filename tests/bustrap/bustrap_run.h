// Running a program with the bus trap harness (libbustrap) preloaded, on the
// model configured as epdtool-sim's tests configure it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run_program.h"

namespace bustrap_test {

using test_support::run_result;

// The model's and the harness's settings of one run.
struct model_settings {
    std::uint16_t product = 0x4D;
    std::string faults;  // EPDSIM_FAULTS
    std::string busy;    // EPDSIM_BUSY
    std::string trace;   // EPDSIM_TRACE file
    std::string mem;     // BUSTRAP_MEM; empty: none (the harness must refuse)
};

// `program` run in `dir` with the flash image `dir`/flash.bin; with the
// harness preloaded when `trapped`.  Nothing of the test's own EPDSIM_ or
// BUSTRAP_ settings reaches it.
run_result run_on_model(const std::string &program, const std::vector<std::string> &args, const std::string &dir,
                        const model_settings &settings, bool trapped);
test_support::run_options model_options(const std::string &dir, const model_settings &settings, bool trapped);

// `text` with every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string &from, const std::string &to);

} // namespace bustrap_test
