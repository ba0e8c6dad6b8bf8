// epdtool's command line as its reader sees it: the input is the arguments,
// separated by NULs, handed to read_command_line with the tool's own table
// of modes.
//
// Properties: nothing crashes; every command line gets the verdict that the
// documented rules give it for the kind of arguments its mode's row takes
// (the usage text of that mode, an unknown mode, a number or a range
// refused, or a run); a request names the row of the mode typed, and a run
// carries the numbers as the rule converts them and the words as typed.
// The work of a mode is never run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "epd_chip.h"
#include "fuzz_input.h"
#include "reference_numbers.h"

// The program-wide controller that the modes' work names, here on the
// hardware model; constructed, never driven.
bs_chip chip;

namespace {

// What the documented rules make of a command line.
struct expected {
    verdict outcome = verdict::usage;
    const mode_row *mode = nullptr;  // the row the request names (not for invalid_mode)
    std::int32_t address = 0;
    std::int32_t size = 0;
    std::string word;  // the word refused as a number, the file name, or the power word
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

// <address> <byte_count> <bin_file>: two numbers, then a range of the
// 24-bit flash.
void flash_rules(const std::vector<std::string> &args, expected &e)
{
    if (args.size() != 5)
        return;
    const auto address = reference::epdtool_number(args[2]);
    const auto size = reference::epdtool_number(args[3]);
    if (!address || !size) {
        e.outcome = verdict::invalid_number;
        e.word = !address ? args[2] : args[3];
        return;
    }
    e.address = *address;
    e.size = *size;
    e.word = args[4];
    const std::int64_t end = std::int64_t{e.address} + e.size;
    const bool in_flash = e.address >= 0 && e.size >= 0 && end <= 0x1000000;
    e.outcome = in_flash ? verdict::run : verdict::invalid_range;
}

// "on" or "off", exactly: the panel power register's value for it.
void power_rules(const std::vector<std::string> &args, expected &e)
{
    if (args.size() == 3 && (args[2] == "on" || args[2] == "off")) {
        e.outcome = verdict::run;
        e.word = args[2];
        e.power = args[2] == "on" ? 0x1F1F : 0x0000;
    }
}

expected rules(const std::vector<std::string> &args)
{
    expected e;
    if (args.size() < 2) {
        e.mode = &MODES.front();
        return e;
    }
    for (const mode_row &row : MODES) {
        if (args[1] != row.word)
            continue;
        e.mode = &row;
        switch (row.arguments) {
        case takes::flash_range:
            flash_rules(args, e);
            break;
        case takes::power_word:
            power_rules(args, e);
            break;
        case takes::nothing:
            if (args.size() == 2)
                e.outcome = verdict::run;
            break;
        }
        return e;
    }
    e.outcome = verdict::invalid_mode;
    return e;
}

// A usage text begins with the words of the modes it is for, "<a/b/...>":
// the mode typed is among them.
bool usage_names(const char *usage, const char *word)
{
    const char *end = usage[0] == '<' ? std::strchr(usage, '>') : nullptr;
    if (end == nullptr)
        return false;
    const std::string list = "/" + std::string(usage + 1, end) + "/";
    return list.find("/" + std::string(word) + "/") != std::string::npos;
}

void check(const std::vector<std::string> &args, const std::vector<const char *> &argv, const request &got)
{
    const expected wanted = rules(args);
    if (got.outcome != wanted.outcome)
        property_failed(args, "the verdict is not the one the rules give");
    if (args.size() >= 2 && got.mode_word != argv[1])
        property_failed(args, "the mode word is not argv[1]");
    if (got.outcome != verdict::invalid_mode && got.mode != wanted.mode)
        property_failed(args, "the request names another row than that of the mode typed");
    switch (got.outcome) {
    case verdict::usage:
        if (!usage_names(got.mode->usage(), got.mode->word))
            property_failed(args, "the usage text does not name the mode it is for");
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
    switch (got.mode->arguments) {
    case takes::flash_range:
        if (got.address != wanted.address || got.size != wanted.size || got.path == nullptr ||
            got.path != wanted.word)
            property_failed(args, "the run carries another range or file than the rules give");
        return;
    case takes::power_word:
        if (got.power_word == nullptr || got.power_word != wanted.word || got.power_value != wanted.power)
            property_failed(args, "the run carries another power word or value than the rules give");
        return;
    case takes::nothing:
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
