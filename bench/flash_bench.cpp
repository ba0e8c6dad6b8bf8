// Writes and verifies 1 MiB of flash through the hardware model with every
// busy count at zero and reports how many bus accesses the driver spends
// per flash byte, against the protocol's minimum, plus the model's speed
// and the peak memory.  Rewrites its section of the results file:
//   flash_bench [results file]
#include <chrono>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "flash_commands.h"
#include "flash_file.h"
#include "epd_chip.h"
#include "platform.h"
#include "results_file.h"
#include "sim.h"

bs_chip chip;

namespace {

constexpr int FLASH_SIZE = 1 << 20;

// Accesses of one register write and one register read (two transactions).
constexpr double WRITE_REG = 7;
constexpr double READ_REG = 14;
// A byte out: write the data register, one status read.
constexpr double PUT_BYTE = WRITE_REG + READ_REG;
// A byte in: write the data register, one status read, read the data.
constexpr double GET_BYTE = WRITE_REG + 2 * READ_REG;
// One page: write enable, select, opcode and address, 256 bytes, deselect,
// and a single status poll.
constexpr double PAGE = (2 * WRITE_REG + PUT_BYTE) + WRITE_REG + 4 * PUT_BYTE + 256 * PUT_BYTE + WRITE_REG +
                        (2 * WRITE_REG + PUT_BYTE + GET_BYTE);
constexpr double MIN_PER_BYTE_PROGRAMMED = PAGE / 256;
// A read: select, opcode and address, the bytes, deselect.
constexpr double read_minimum(double bytes) { return (2 * WRITE_REG + 4 * PUT_BYTE + bytes * GET_BYTE) / bytes; }

long peak_kib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long current_kib()
{
    long pages_total = 0, pages_resident = 0;
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld %ld", &pages_total, &pages_resident) != 2)
        return -1;
    std::fclose(statm);
    return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct measured {
    std::uint64_t accesses;
    double seconds;
};

template <typename F> measured measure(F &&work)
{
    const std::uint64_t before = sim::stats().bus_accesses();
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const auto t1 = std::chrono::steady_clock::now();
    return {sim::stats().bus_accesses() - before, std::chrono::duration<double>(t1 - t0).count()};
}

} // namespace

int main(int argc, char **argv)
{
    const char *results = results_path(argc, argv);
    if (results == nullptr)
        return 2;
    sim::config cfg;
    cfg.flash_size = FLASH_SIZE;
    cfg.hrdy_delay = cfg.pll_reads = cfg.spi_busy = cfg.i2c_busy = 0;
    cfg.flash_busy = 0;
    sim::reset(cfg);
    // The new machine's GPIO block starts with its reset directions: make
    // RESET and HDC outputs again, as the driver did when it mapped it.
    void *direction = reinterpret_cast<void *>(std::uintptr_t{sim::GPIO2_PHYS_BASE} + gpio_reg::DIRECTION);
    platform::write32(direction, platform::read32(direction) | (1u << RESET_PIN) | (1u << HDC_PIN));

    std::vector<char> data(FLASH_SIZE);
    std::mt19937 rng(1);
    for (auto &b : data)
        b = static_cast<char>(rng());

    // Keep the tool's progress lines out of the report.
    std::fflush(stdout);
    std::FILE *progress = std::freopen("/dev/null", "w", stdout);
    if (progress == nullptr)
        return 1;
    flash_session session(flash_session::access::begin);
    // What the process holds before the write: the program, the data to
    // write and the simulated flash array.
    (void)sim::flash()[0];
    const long baseline = current_kib();

    // The whole write: erase, program and verify every sector.
    const measured whole = measure([&] { bs_sfm_write(session, 0, FLASH_SIZE, data.data()); });
    const long write_peak = peak_kib();
    // Its two halves, measured alone: programming already-erased sectors,
    // and one read of the whole flash.
    for (int s = 0; s < FLASH_SIZE; s += SECTOR_SIZE)
        bs_sfm_erase_sector(session, s);
    const measured program = measure([&] {
        for (int s = 0; s < FLASH_SIZE; s += SECTOR_SIZE)
            bs_sfm_program_sector(session, s, data.data() + s);
    });
    std::vector<char> back(FLASH_SIZE);
    const measured read = measure([&] { bs_sfm_read(session, 0, FLASH_SIZE, back.data()); });
    session.end();
    const long peak = peak_kib();
    if (back != data)
        return 1;

    const double per_programmed = static_cast<double>(program.accesses) / FLASH_SIZE;
    const double per_read = static_cast<double>(read.accesses) / FLASH_SIZE;
    const double rate = static_cast<double>(whole.accesses) / whole.seconds;
    const double peak_mib = static_cast<double>(peak) / 1024.0;
    const double added_mib = static_cast<double>(write_peak - baseline) / 1024.0;
    const double added_limit_mib = 2.0 * FLASH_SIZE / (1 << 20) + 2.0;  // twice the range plus 2 MiB

    char report[2048];
    std::snprintf(report, sizeof report,
                  "# Flash write benchmark\n\n"
                  "1 MiB written and verified through the hardware model, every busy count at zero.\n\n"
                  "| figure | measured | target |\n"
                  "|---|---|---|\n"
                  "| bus accesses per byte programmed | %.3f | %.3f (ratio %.3f) |\n"
                  "| bus accesses per byte read | %.3f | %.3f (ratio %.3f) |\n"
                  "| bus accesses, whole write and verify | %llu | |\n"
                  "| wall time, whole write and verify | %.2f s | a few seconds |\n"
                  "| model speed | %.1f million accesses/s | at least 30 |\n"
                  "| memory the write added to the process | %.1f MiB | below %.1f MiB |\n"
                  "| peak memory of the whole benchmark process | %.1f MiB | |\n",
                  per_programmed, MIN_PER_BYTE_PROGRAMMED, per_programmed / MIN_PER_BYTE_PROGRAMMED, per_read,
                  read_minimum(FLASH_SIZE), per_read / read_minimum(FLASH_SIZE),
                  static_cast<unsigned long long>(whole.accesses), whole.seconds, rate / 1e6, added_mib,
                  added_limit_mib, peak_mib);

    if (!write_section(results, report))
        return 1;
    std::fputs(report, stderr);
    return 0;
}
