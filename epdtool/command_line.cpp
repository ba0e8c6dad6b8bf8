#include "command_line.h"

#include <cstdio>
#include <cstring>

#include "epd_chip.h"
#include "flash_commands.h"
#include "modes.h"
#include "parse_number.h"

namespace {

constexpr const char *FLASH_USAGE = "<read/write> <address> <byte_count> <bin_file>";
constexpr const char *POWER_USAGE = "<pwr> <on:off>";
constexpr const char *WIPE_USAGE = "<wipe_zel_data/wipe_zel_sector>";

constexpr const char *RANGE = "<address> <byte_count> <bin_file>";

constexpr mode_row MODE_ROWS[] = {
    {"read", takes::flash_range, RANGE, "copy a flash range into a file", FLASH_USAGE,
     [](const request &r) { mode_read(r.address, r.size, r.path); }},
    {"write", takes::flash_range, RANGE, "write a file into the flash, then read it back and compare", FLASH_USAGE,
     [](const request &r) { mode_write(r.address, r.size, r.path); }},
    {"wipe_zel_data", takes::nothing, "", "clean the maker records, keeping the SKU and serial number", WIPE_USAGE,
     [](const request &) { mode_wipe_zel_data(); }},
    {"pwr", takes::power_word, "<on|off>", "switch the panel power (Mirel only)", POWER_USAGE,
     [](const request &r) { mode_pwr(r.power_value, r.power_word); }},
    {"wipe_zel_sector", takes::nothing, "", "erase the maker data sector", WIPE_USAGE,
     [](const request &) { mode_wipe_zel_sector(); }},
};

// The flash takes 24-bit addresses: a range past them would wrap on the
// wire and overwrite the start of the flash.
bool is_flash_range(std::int32_t address, std::int32_t size)
{
    const std::int64_t end = std::int64_t{address} + size;
    return address >= 0 && size >= 0 && end <= FLASH_ADDRESS_SPACE;
}

verdict read_flash_range(int argc, const char *const *argv, request &r)
{
    if (argc != 5)
        return verdict::usage;
    for (const char *word : {argv[2], argv[3]}) {
        if (!parse_number(word)) {
            r.bad_word = word;
            return verdict::invalid_number;
        }
    }
    r.address = *parse_number(argv[2]);
    r.size = *parse_number(argv[3]);
    r.path = argv[4];
    return is_flash_range(r.address, r.size) ? verdict::run : verdict::invalid_range;
}

verdict read_power_word(int argc, const char *const *argv, request &r)
{
    if (argc != 3)
        return verdict::usage;
    if (std::strcmp(argv[2], "on") == 0)
        r.power_value = PANEL_POWER_ON;
    else if (std::strcmp(argv[2], "off") == 0)
        r.power_value = PANEL_POWER_OFF;
    else
        return verdict::usage;
    r.power_word = argv[2];
    return verdict::run;
}

verdict read_arguments(int argc, const char *const *argv, request &r)
{
    switch (r.mode->arguments) {
    case takes::flash_range:
        return read_flash_range(argc, argv, r);
    case takes::power_word:
        return read_power_word(argc, argv, r);
    case takes::nothing:
        return argc == 2 ? verdict::run : verdict::usage;
    }
    return verdict::usage;
}

} // namespace

const std::span<const mode_row> MODES{MODE_ROWS};

void print_help(const char *program)
{
    std::printf("Usage: %s <mode> [arguments]\n\n", program);
    for (const mode_row &m : MODES) {
        char words[64];
        std::snprintf(words, sizeof words, "%s %s", m.word, m.synopsis);
        std::printf("  %-40s %s\n", words, m.description);
    }
    std::printf("\nAn address or byte count is decimal digits, or 0x and hexadecimal digits.\n"
                "Every mode first resets the controller (about 15 s).\n");
}

request read_command_line(int argc, const char *const *argv)
{
    request r;
    r.mode = &MODES.front();
    if (argc < 2)
        return r;  // the first mode's usage
    r.mode_word = argv[1];
    for (const mode_row &m : MODES) {
        if (std::strcmp(argv[1], m.word) == 0) {
            r.mode = &m;
            r.outcome = read_arguments(argc, argv, r);
            return r;
        }
    }
    r.outcome = verdict::invalid_mode;
    return r;
}
