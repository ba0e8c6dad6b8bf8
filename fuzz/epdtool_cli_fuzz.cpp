// epdtool's command line as its reader sees it: the input is the arguments,
// separated by NULs, handed to read_command_line.
//
// Properties: nothing crashes; every command line gets the verdict the
// documented rules give it (the usage text it earns, an unknown mode, a range
// outside the flash, or a run); a run carries its mode, the numbers as the
// rule converts them and the words as typed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "command_line.h"
#include "fuzz_input.h"
#include "reference_numbers.h"

namespace {

// What the documented rules make of a command line.
struct expected {
    verdict outcome = verdict::usage_flash;
    mode chosen = mode::read;
    std::int32_t address = 0;
    std::int32_t size = 0;
    std::string word;  // the file name, or the power word
    std::uint16_t power = 0;
};

[[noreturn]] void property_failed(const std::vector<std::string> &args, const char *what)
{
    std::fprintf(stderr, "command line:");
    for (const std::string &a : args)
        std::fprintf(stderr, " \"%s\"", a.c_str());
    std::fprintf(stderr, "\n%s\n", what);
    std::abort();
}

expected flash_rules(const std::vector<std::string> &args, mode chosen)
{
    expected e;
    e.chosen = chosen;
    if (args.size() != 5)
        return e;
    e.address = reference::epdtool_number(args[2]);
    e.size = reference::epdtool_number(args[3]);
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
    if (word == "read")
        return flash_rules(args, mode::read);
    if (word == "write")
        return flash_rules(args, mode::write);
    if (word == "pwr") {
        e.chosen = mode::pwr;
        e.outcome = verdict::usage_power;
        if (args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
            e.outcome = verdict::run;
            e.word = args[2];
            e.power = args[2] == "on" ? 0x1F1F : 0x0000;
        }
        return e;
    }
    e.outcome = args.size() == 2 ? verdict::run : verdict::usage_wipe;
    if (word == "wipe_zel_data")
        e.chosen = mode::wipe_zel_data;
    else if (word == "wipe_zel_sector")
        e.chosen = mode::wipe_zel_sector;
    else
        e.outcome = verdict::invalid_mode;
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
    case verdict::usage_flash:
    case verdict::usage_power:
    case verdict::usage_wipe:
    case verdict::invalid_mode:
        return;
    case verdict::invalid_range:
        if (got.address != wanted.address || got.size != wanted.size)
            property_failed(args, "a refused range is reported with other numbers than the rules give");
        return;
    case verdict::run:
        break;
    }
    if (got.chosen != wanted.chosen)
        property_failed(args, "the request runs another mode");
    switch (got.chosen) {
    case mode::read:
    case mode::write:
        if (got.address != wanted.address || got.size != wanted.size || got.path == nullptr ||
            got.path != wanted.word)
            property_failed(args, "the flash range or the file is not the one the rules give");
        return;
    case mode::pwr:
        if (got.power_word == nullptr || got.power_word != wanted.word || got.power_value != wanted.power)
            property_failed(args, "the power value is not the one the rules give");
        return;
    case mode::wipe_zel_data:
    case mode::wipe_zel_sector:
        return;
    }
}

} // namespace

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
