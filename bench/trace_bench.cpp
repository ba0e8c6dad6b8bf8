// What the trace costs per bus access: register writes and reads through the
// driver with the trace off, on (every line, to a file in a temporary
// directory), and on but kept to the flash commands, which register traffic
// never produces.  Rewrites its section of the results file:
//   trace_bench [Google Benchmark options] [results file]
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

#include "epd_chip.h"
#include "platform.h"
#include "results_file.h"
#include "sim.h"

bs_chip chip;

namespace {

// Iterations fixed, so that the traced runs write a known amount (about
// 22 MB for the full trace).
constexpr benchmark::IterationCount ITERATIONS = 100000;

enum setting : int { OFF, ALL_LINES, FLASH_ONLY };
const char *const SETTING_NAMES[] = {"off", "on, every line", "on, flash commands only"};

std::string scratch;  // temporary directory of the trace files

void register_traffic(benchmark::State &state)
{
    sim::config cfg;
    cfg.flash_path.clear();
    cfg.hrdy_delay = cfg.pll_reads = cfg.spi_busy = cfg.i2c_busy = 0;
    cfg.flash_busy = 0;
    if (state.range(0) != OFF)
        cfg.trace_path = scratch + "/bench.trace";
    if (state.range(0) == FLASH_ONLY)
        cfg.trace_events = sim::trace_event::FLASH | sim::trace_event::STATUS;
    sim::reset(cfg);
    // The new machine's GPIO block starts with its reset directions: make
    // RESET and HDC outputs again, as the driver did when it mapped it.
    void *direction = reinterpret_cast<void *>(std::uintptr_t{sim::GPIO2_PHYS_BASE} + gpio_reg::DIRECTION);
    platform::write32(direction, platform::read32(direction) | (1u << RESET_PIN) | (1u << HDC_PIN));

    const std::uint64_t before = sim::stats().bus_accesses();
    std::uint16_t value = 0;
    for (auto _ : state) {
        chip.wr_reg(0x0304, value);
        benchmark::DoNotOptimize(value = chip.rd_reg(0x0304) + 1);
    }
    const auto accesses = static_cast<double>(sim::stats().bus_accesses() - before);
    state.counters["per_access"] =
        benchmark::Counter(accesses, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    sim::reset(sim::config{});  // closes the trace file
    (void)std::remove(cfg.trace_path.c_str());
}
BENCHMARK(register_traffic)->Arg(OFF)->Arg(ALL_LINES)->Arg(FLASH_ONLY)->Iterations(ITERATIONS)->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Keeps the median of each setting's nanoseconds per access as it prints.
class collecting_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.aggregate_name != "median")
                continue;
            const std::string &args = run.run_name.args;
            _ns[std::atoi(args.c_str())] = run.counters.at("per_access").value * 1e9;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<int, double> &ns() const { return _ns; }

private:
    std::map<int, double> _ns;
};

} // namespace

int main(int argc, char **argv)
{
    char dir[] = "/tmp/trace-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    scratch = dir;
    benchmark::Initialize(&argc, argv);
    const char *results = results_path(argc, argv);
    if (results == nullptr)
        return 2;
    collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (::rmdir(dir) != 0)
        std::perror(dir);
    if (reporter.ns().size() != 3) {
        std::fputs("trace_bench: not every setting was measured; the results file left as it was\n", stderr);
        return 1;
    }

    std::string section = "# Trace benchmark\n\n"
                          "Register writes and reads through the driver, every busy count at zero, 100000 of each "
                          "per run, median of 3 runs.\n\n"
                          "| trace | CPU time per bus access | against off |\n"
                          "|---|---|---|\n";
    const double off = reporter.ns().at(OFF);
    for (const auto &[setting, ns] : reporter.ns()) {
        char row[160];
        std::snprintf(row, sizeof row, "| %s | %.1f ns | %.2fx |\n", SETTING_NAMES[setting], ns, ns / off);
        section += row;
    }
    return write_section(results, section) ? 0 : 1;
}
