// epdtool-sim's whole command line, in-process: its main() (renamed by the
// build) with the real bring-up on the hardware model and the modes' work
// replaced by recorders. The input is the arguments, separated by NULs.
//
// Properties: nothing crashes; a refused command line ends with status 1
// without a single bus access; an accepted one is exactly what the documented
// rules accept, and reaches its mode with the numbers as the rule converts them.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "epd.h"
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

bool in_main = false;
std::jmp_buf back_from_exit;
int exit_status = 0;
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

std::FILE *null_output()
{
    static std::FILE *file = std::fopen("/dev/null", "w");
    if (file == nullptr)
        std::abort();
    return file;
}

} // namespace

// Every exit of the tool comes here (the fuzz target is linked with
// --wrap=exit): inside main() it returns to the harness.
extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status)
{
    if (in_main) {
        in_main = false;
        exit_status = status;
        std::longjmp(back_from_exit, 1);
    }
    __real_exit(status);
}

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
    constexpr std::size_t MAX_ARGS = 8;
    std::vector<std::string> args = {"epdtool-sim"};
    const std::string input(reinterpret_cast<const char *>(data), size);
    for (std::size_t start = 0; start < input.size() && args.size() < MAX_ARGS;) {
        std::size_t end = input.find('\0', start);
        if (end == std::string::npos)
            end = input.size();
        args.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    calls.clear();
    const std::uint64_t bus_before = sim::stats().bus_accesses();
    std::FILE *const out = stdout;
    std::FILE *const err = stderr;
    stdout = stderr = null_output();
    int status = 0;
    if (setjmp(back_from_exit) == 0) {
        in_main = true;
        status = epdtool_main(static_cast<int>(args.size()), argv.data());
        in_main = false;
    } else {
        status = exit_status;
    }
    stdout = out;
    stderr = err;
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
