// epdtool-sim on a simulated device, with a processor-time limit far above
// what any run needs (the model's clock is virtual: a 20-second poll limit
// costs well under a second), so a hang fails the test instead of stalling it.
#pragma once

#include <string>
#include <vector>

#include "child_cpu_limit.h"
#include "e2e_support.h"

namespace robustness {

constexpr rlim_t RUN_CPU_SECONDS = 120;

inline e2e::run_result bounded_run(const e2e::sim_device &device, const std::vector<std::string> &args,
                                   const e2e::sim_options &options = {})
{
    child_cpu_limit limit(RUN_CPU_SECONDS);
    return device.run(args, options);
}

} // namespace robustness
