// The program-wide controller that the driver code expects, here in a test
// program on the hardware model.  Its mapping lines are kept off standard
// output, which test discovery reads.
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "epd_chip.h"

namespace {

struct stdout_hidden {
    int saved = -1;
    stdout_hidden()
    {
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved < 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0)
            throw std::runtime_error("cannot hide standard output");
        close(null);
    }
} hidden;

} // namespace

bs_chip chip;

namespace {

struct stdout_restored {
    stdout_restored()
    {
        std::fflush(stdout);
        if (dup2(hidden.saved, STDOUT_FILENO) < 0)
            throw std::runtime_error("cannot restore standard output");
        close(hidden.saved);
    }
} restored;

} // namespace
