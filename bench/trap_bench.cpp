// What one trapped bus access costs under the bus trap harness
// (tests/bustrap): a program built with the device platform layer reads the
// GPIO level register a million times through its /dev/mem mapping, with
// the harness answering every read from the model.
//
//   trap_bench                   runs both and rewrites its section of results.md
//   trap_bench reads <n>         (internal) the trapped reads, in a process of
//                                its own started with the harness preloaded
#include "results_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform.h"

extern char **environ;

namespace {

constexpr std::uint32_t GPIO_PHYS = 0xD4019000u;
constexpr std::uintptr_t LEVEL = 0x08;
constexpr long READS = 1000000;

double cpu_seconds(int who)
{
    rusage usage{};
    if (getrusage(who, &usage) != 0)
        return 0;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double wall_seconds()
{
    timespec now{};
    // Not the monotonic clock: under the harness that is the model's.
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The reads, on whatever platform layer this program was linked with and
// whatever answers its mapping.
int reads(long n)
{
    const int fd = platform::open_mem();
    void *gpio = fd < 0 ? nullptr : platform::map_phys(fd, GPIO_PHYS, 4096);
    if (gpio == nullptr || gpio == reinterpret_cast<void *>(-1)) {
        std::perror("trap_bench: /dev/mem");
        return 1;
    }
    void *level = static_cast<char *>(gpio) + LEVEL;
    const double wall = wall_seconds();
    const double cpu = cpu_seconds(RUSAGE_SELF);
    std::uint32_t seen = 0;
    for (long i = 0; i < n; ++i)
        seen |= platform::read32(level);
    std::printf("%ld %.6f %.6f %" PRIx32 "\n", n, wall_seconds() - wall, cpu_seconds(RUSAGE_SELF) - cpu, seen);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "reads") == 0)
        return reads(std::strtol(argv[2], nullptr, 10));

    char dir[] = "/tmp/trap_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("trap_bench: mkdtemp");
        return 1;
    }
    const std::string mem = std::string(dir) + "/mem";
    const std::string flash = std::string(dir) + "/flash.bin";
    FILE *f = std::fopen(mem.c_str(), "w");
    if (f == nullptr || std::fclose(f) != 0) {
        std::perror("trap_bench: mem file");
        return 1;
    }
    if (setenv("LD_PRELOAD", BUSTRAP_LIBRARY, 1) != 0 || setenv("BUSTRAP_MEM", mem.c_str(), 1) != 0 ||
        setenv("EPDSIM_FLASH", flash.c_str(), 1) != 0) {
        std::perror("trap_bench: setenv");
        return 1;
    }
    int out[2];
    if (pipe(out) != 0) {
        std::perror("trap_bench: pipe");
        return 1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string count = std::to_string(READS);
    char *child_argv[] = {const_cast<char *>(TRAPPED_READER), const_cast<char *>("reads"),
                          const_cast<char *>(count.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TRAPPED_READER, &actions, nullptr, child_argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    char line[256] = {};
    const ssize_t got = spawned == 0 ? read(out[0], line, sizeof line - 1) : -1;
    close(out[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || status != 0 || got <= 0) {
        std::fprintf(stderr, "trap_bench: the trapped reader failed (status 0x%x)\n", status);
        return 1;
    }
    long n = 0;
    double wall = 0, cpu = 0;
    if (std::sscanf(line, "%ld %lf %lf", &n, &wall, &cpu) != 3 || n != READS) {
        std::fprintf(stderr, "trap_bench: unexpected report '%s'\n", line);
        return 1;
    }
    const std::string flash_file = flash;
    (void)unlink(mem.c_str());
    (void)unlink(flash_file.c_str());
    (void)rmdir(dir);

    char section[1024];
    std::snprintf(section, sizeof section,
                  "# Bus trap benchmark\n\n"
                  "%ld reads of the GPIO level register by a program built with the device platform layer, "
                  "each one trapped by tests/bustrap and answered by the model.\n\n"
                  "| figure | measured |\n|---|---|\n"
                  "| wall time per trapped access | %.2f us |\n"
                  "| CPU time per trapped access | %.2f us |\n",
                  n, wall / static_cast<double>(n) * 1e6, cpu / static_cast<double>(n) * 1e6);
    std::fputs(section, stdout);
    return write_section(RESULTS_FILE, section) ? 0 : 1;
}
