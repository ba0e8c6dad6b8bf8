// A limit on the processor time of every program a test starts while the
// guard lives. The tool polls busily, so a poll without a working time limit
// spins until the kernel stops it with SIGXCPU instead of hanging the suite.
#pragma once

#include <sys/resource.h>

namespace robustness {

class child_cpu_limit {
public:
    explicit child_cpu_limit(rlim_t seconds);
    ~child_cpu_limit();
    child_cpu_limit(const child_cpu_limit &) = delete;
    child_cpu_limit &operator=(const child_cpu_limit &) = delete;

private:
    rlimit _saved{};
};

// The exit status test_support::run reports for a program stopped that way.
int cpu_limit_status();

} // namespace robustness
