// epdtool's command line as its reader sees it: the input is the arguments,
// separated by NULs, handed to read_command_line; a good request is then run
// through its mode's work as main runs it.
//
// Properties: nothing crashes; every command line gets the verdict the
// documented rules give it (the usage text it earns, an unknown mode, a range
// outside the flash, or a run); a run reaches the work of its mode with the
// numbers as the rule converts them and the words as typed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "fuzz_input.h"
#include "modes.h"
#include "reference_numbers.h"

namespace {

constexpr const char *FLASH_USAGE = "<read/write> <address> <byte_count> <bin_file>";
constexpr const char *POWER_USAGE = "<pwr> <on:off>";
constexpr const char *WIPE_USAGE = "<wipe_zel_data/wipe_zel_sector>";

// What the documented rules make of a command line, and what a run does.
struct expected {
    verdict outcome = verdict::usage;
    std::string usage = FLASH_USAGE;  // verdict::usage
    std::string work;                 // the mode whose work runs
    std::int32_t address = 0;
    std::int32_t size = 0;
    std::string word;  // the file name, or the power word
    std::uint16_t power = 0;
};

// The work a request reached: the harness's own modes record their call.
expected called;
bool work_called = false;

void record(const char *work, std::int32_t address, std::int32_t size, const char *word, std::uint16_t power)
{
    work_called = true;
    called.work = work;
    called.address = address;
    called.size = size;
    called.word = word != nullptr ? word : "";
    called.power = power;
}

[[noreturn]] void property_failed(const std::vector<std::string> &args, const char *what)
{
    std::fprintf(stderr, "command line:");
    for (const std::string &a : args)
        std::fprintf(stderr, " \"%s\"", a.c_str());
    std::fprintf(stderr, "\n%s\n", what);
    std::abort();
}

expected flash_rules(const std::vector<std::string> &args, const char *work)
{
    expected e;
    e.work = work;
    if (args.size() != 5)
        return e;
    const auto address = reference::epdtool_number(args[2]);
    const auto size = reference::epdtool_number(args[3]);
    if (!address || !size) {
        e.outcome = verdict::invalid_number;
        e.word = !address ? args[2] : args[3];
        return e;
    }
    e.address = *address;
    e.size = *size;
    e.word = args[4];
    const std::int64_t end = std::int64_t{e.address} + e.size;
    const bool in_flash = e.address >= 0 && e.size >= 0 && end <= 0x1000000;
    e.outcome = in_flash ? verdict::run : verdict::invalid_range;
    return e;
}

expected rules(const std::vector<std::string> &args)
{
    expected e;
    if (args.size() < 2)
        return e;
    const std::string &word = args[1];
    if (word == "read" || word == "write")
        return flash_rules(args, word.c_str());
    if (word == "pwr") {
        e.work = word;
        e.usage = POWER_USAGE;
        if (args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
            e.outcome = verdict::run;
            e.word = args[2];
            e.power = args[2] == "on" ? 0x1F1F : 0x0000;
        }
        return e;
    }
    if (word != "wipe_zel_data" && word != "wipe_zel_sector") {
        e.outcome = verdict::invalid_mode;
        return e;
    }
    e.work = word;
    e.usage = WIPE_USAGE;
    if (args.size() == 2)
        e.outcome = verdict::run;
    return e;
}

void check(const std::vector<std::string> &args, const std::vector<const char *> &argv, const request &got)
{
    const expected wanted = rules(args);
    if (got.outcome != wanted.outcome)
        property_failed(args, "the verdict is not the one the rules give");
    if (args.size() >= 2 && got.mode_word != argv[1])
        property_failed(args, "the mode word is not argv[1]");
    switch (got.outcome) {
    case verdict::usage:
        if (got.mode == nullptr || got.mode->usage != wanted.usage)
            property_failed(args, "the usage text is not the one the rules give");
        return;
    case verdict::invalid_mode:
        return;
    case verdict::invalid_number:
        if (got.bad_word == nullptr || got.bad_word != wanted.word)
            property_failed(args, "the word refused is not the first that the rules refuse");
        return;
    case verdict::invalid_range:
        if (got.address != wanted.address || got.size != wanted.size)
            property_failed(args, "a refused range is reported with other numbers than the rules give");
        return;
    case verdict::run:
        break;
    }
    work_called = false;
    got.mode->work(got);
    if (!work_called || called.work != wanted.work)
        property_failed(args, "the request runs another mode");
    if (called.address != wanted.address || called.size != wanted.size || called.word != wanted.word ||
        called.power != wanted.power)
        property_failed(args, "the mode's work gets other values than the rules give");
}

} // namespace

// The work of the modes, recorded instead of done.
void mode_read(int address, int size, const char *path)
{
    record("read", address, size, path, 0);
}

void mode_write(int address, int size, const char *path)
{
    record("write", address, size, path, 0);
}

void mode_wipe_zel_data()
{
    record("wipe_zel_data", 0, 0, nullptr, 0);
}

void mode_wipe_zel_sector()
{
    record("wipe_zel_sector", 0, 0, nullptr, 0);
}

void mode_pwr(std::uint16_t power_value, const char *value_word)
{
    record("pwr", 0, 0, value_word, power_value);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::string> args = fuzz_input::command_line("epdtool-sim", data, size);
    std::vector<const char *> argv;
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    check(args, argv, read_command_line(static_cast<int>(args.size()), argv.data()));
    return 0;
}
