#include "command_line.h"

#include <cstring>

#include "epd_chip.h"
#include "flash_commands.h"
#include "modes.h"
#include "parse_number.h"

namespace {

constexpr const char *FLASH_USAGE = "<read/write> <address> <byte_count> <bin_file>";
constexpr const char *POWER_USAGE = "<pwr> <on:off>";
constexpr const char *WIPE_USAGE = "<wipe_zel_data/wipe_zel_sector>";

constexpr mode_row MODE_ROWS[] = {
    // word               takes                 usage        work
    {"read",            takes::flash_range, FLASH_USAGE, [](const request &r) { mode_read(r.address, r.size, r.path); }},
    {"write",           takes::flash_range, FLASH_USAGE, [](const request &r) { mode_write(r.address, r.size, r.path); }},
    {"wipe_zel_data",   takes::nothing,     WIPE_USAGE,  [](const request &) { mode_wipe_zel_data(); }},
    {"pwr",             takes::power_word,  POWER_USAGE, [](const request &r) { mode_pwr(r.power_value, r.power_word); }},
    {"wipe_zel_sector", takes::nothing,     WIPE_USAGE,  [](const request &) { mode_wipe_zel_sector(); }},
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
