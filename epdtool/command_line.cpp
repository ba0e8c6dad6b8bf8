#include "command_line.h"

#include <cstring>

#include "epd_chip.h"
#include "flash_commands.h"
#include "parse_number.h"

namespace {

struct mode_word {
    const char *word;
    mode id;
};

// In the order in which the mode word is compared.
constexpr mode_word MODES[] = {
    {"read", mode::read},
    {"write", mode::write},
    {"wipe_zel_data", mode::wipe_zel_data},
    {"pwr", mode::pwr},
    {"wipe_zel_sector", mode::wipe_zel_sector},
};

// The flash takes 24-bit addresses: a range past them would wrap on the
// wire and overwrite the start of the flash.
bool is_flash_range(std::int32_t address, std::int32_t size)
{
    const std::int64_t end = std::int64_t{address} + size;
    return address >= 0 && size >= 0 && end <= FLASH_ADDRESS_SPACE;
}

void read_flash_arguments(int argc, const char *const *argv, request &r)
{
    if (argc != 5) {
        r.outcome = verdict::usage_flash;
        return;
    }
    r.address = parse_number(argv[2]);
    r.size = parse_number(argv[3]);
    r.path = argv[4];
    r.outcome = is_flash_range(r.address, r.size) ? verdict::run : verdict::invalid_range;
}

void read_power_arguments(int argc, const char *const *argv, request &r)
{
    r.outcome = verdict::usage_power;
    if (argc != 3)
        return;
    if (std::strcmp(argv[2], "on") == 0)
        r.power_value = PANEL_POWER_ON;
    else if (std::strcmp(argv[2], "off") == 0)
        r.power_value = PANEL_POWER_OFF;
    else
        return;
    r.power_word = argv[2];
    r.outcome = verdict::run;
}

} // namespace

request read_command_line(int argc, const char *const *argv)
{
    request r;
    if (argc < 2)
        return r;  // usage_flash
    r.mode_word = argv[1];
    const mode_word *chosen = nullptr;
    for (const mode_word &m : MODES) {
        if (std::strcmp(argv[1], m.word) == 0) {
            chosen = &m;
            break;
        }
    }
    if (chosen == nullptr) {
        r.outcome = verdict::invalid_mode;
        return r;
    }
    r.chosen = chosen->id;
    switch (r.chosen) {
    case mode::read:
    case mode::write:
        read_flash_arguments(argc, argv, r);
        break;
    case mode::pwr:
        read_power_arguments(argc, argv, r);
        break;
    case mode::wipe_zel_data:
    case mode::wipe_zel_sector:
        r.outcome = argc == 2 ? verdict::run : verdict::usage_wipe;
        break;
    }
    return r;
}
