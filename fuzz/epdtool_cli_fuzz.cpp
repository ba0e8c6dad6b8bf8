// epdtool-sim's whole command line, in-process: its main() (renamed by the
// build) with the real bring-up on the hardware model and the modes' work
// replaced by recorders. The input is the arguments, separated by NULs.
//
// Properties: nothing crashes; a refused command line ends with status 1
// without a single bus access; an accepted one is exactly what the documented
// rules accept, and reaches its mode with the numbers as the rule converts them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "epd.h"
#include "in_process.h"
#include "reference_numbers.h"
#include "sim.h"

int epdtool_main(int argc, char **argv);

namespace {

// The model's flash stays in memory: no image file in the working directory.
__attribute__((constructor(101))) void flash_in_memory()
{
    setenv("EPDSIM_FLASH", "", 1);
}

// What reached a mode.
struct call {
    std::string mode;
    int address = 0;
    int size = 0;
    std::string text;  // the file name, or the power word
    std::uint16_t power = 0;
};

std::vector<call> calls;

[[noreturn]] void property_failed(const std::vector<std::string> &args, const char *what)
{
    std::fprintf(stderr, "command line:");
    for (const std::string &a : args)
        std::fprintf(stderr, " \"%s\"", a.c_str());
    std::fprintf(stderr, "\n%s\n", what);
    std::abort();
}

// The documented rules: what should reach which mode.
bool expected_call(const std::vector<std::string> &args, call &wanted)
{
    const std::size_t argc = args.size();
    if (argc < 2)
        return false;
    const std::string &mode = args[1];
    wanted.mode = mode;
    if (mode == "read" || mode == "write") {
        if (argc != 5)
            return false;
        wanted.address = reference::epdtool_number(args[2]);
        wanted.size = reference::epdtool_number(args[3]);
        wanted.text = args[4];
        const std::int64_t end = std::int64_t{wanted.address} + wanted.size;
        return wanted.address >= 0 && wanted.size >= 0 && end <= 0x1000000;
    }
    if (mode == "pwr") {
        if (argc != 3 || (args[2] != "on" && args[2] != "off"))
            return false;
        wanted.text = args[2];
        wanted.power = args[2] == "on" ? 0x1F1F : 0x0000;
        return true;
    }
    return mode == "wipe_zel_data" || mode == "wipe_zel_sector";
}

bool same(const call &a, const call &b)
{
    return a.mode == b.mode && a.address == b.address && a.size == b.size && a.text == b.text && a.power == b.power;
}

} // namespace

void mode_read(int address, int size, const char *path)
{
    calls.push_back({"read", address, size, path, 0});
}

void mode_write(int address, int size, const char *path)
{
    calls.push_back({"write", address, size, path, 0});
}

void mode_wipe_zel_data()
{
    calls.push_back({"wipe_zel_data", 0, 0, "", 0});
}

void mode_wipe_zel_sector()
{
    calls.push_back({"wipe_zel_sector", 0, 0, "", 0});
}

void mode_pwr(std::uint16_t power_value, const char *value_word)
{
    calls.push_back({"pwr", 0, 0, value_word, power_value});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> args = in_process::command_line("epdtool-sim", data, size);

    calls.clear();
    const std::uint64_t bus_before = sim::stats().bus_accesses();
    const int status = in_process::run(epdtool_main, args, true);
    const std::uint64_t bus_accesses = sim::stats().bus_accesses() - bus_before;

    call wanted;
    const bool accept = expected_call(args, wanted);
    if (!accept) {
        if (status != 1 || !calls.empty())
            property_failed(args, "a refused command line did not end with status 1 before any mode");
        if (bus_accesses != 0)
            property_failed(args, "a refused command line reached the controller");
        return 0;
    }
    if (status != 0 || calls.size() != 1)
        property_failed(args, "an accepted command line did not run its mode once");
    if (!same(calls[0], wanted))
        property_failed(args, "the mode got other values than the rules give");
    if (bus_accesses == 0)
        property_failed(args, "an accepted command line ran no bring-up");
    return 0;
}
