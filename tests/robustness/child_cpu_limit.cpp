#include "child_cpu_limit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

namespace robustness {
namespace {

[[noreturn]] void fail(const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

} // namespace

// A child starts with no processor time used but inherits the limit; the test
// itself keeps running under it too, so its own time so far is added.
child_cpu_limit::child_cpu_limit(rlim_t seconds)
{
    if (getrlimit(RLIMIT_CPU, &_saved) != 0)
        fail("getrlimit");
    rusage self{};
    if (getrusage(RUSAGE_SELF, &self) != 0)
        fail("getrusage");
    const auto used = static_cast<rlim_t>(self.ru_utime.tv_sec + self.ru_stime.tv_sec) + 1;
    rlimit limit = _saved;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > used + seconds)
        limit.rlim_cur = used + seconds;
    if (setrlimit(RLIMIT_CPU, &limit) != 0)
        fail("setrlimit");
}

child_cpu_limit::~child_cpu_limit()
{
    // Restoring a limit read a moment ago cannot fail for lack of permission.
    (void)setrlimit(RLIMIT_CPU, &_saved);
}

int cpu_limit_status()
{
    return 128 + SIGXCPU;
}

} // namespace robustness
