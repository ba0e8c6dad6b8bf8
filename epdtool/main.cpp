// epdtool: service tool for the e-paper controller, its serial flash and its
// panel power chip.
//
//   epdtool read  <address> <byte_count> <bin_file>   flash range to a file
//   epdtool write <address> <byte_count> <bin_file>   file into the flash
//   epdtool wipe_zel_data                             clean the maker records
//   epdtool wipe_zel_sector                           erase the maker data sector
//   epdtool pwr <on:off>                              switch the panel power
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bring_up.h"
#include "epd.h"
#include "epd_chip.h"
#include "fatal.h"
#include "parse_number.h"
#include "stop.h"

namespace {

// Before the controller is constructed (it prints): every line reaches a
// pipe or a log file as it is printed, so a run killed outright still leaves
// a log of what it started, and a signal is never lost.
int prepare_process()
{
    if (std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ) != 0)
        std::abort();
    stop_install();
    return 0;
}
const int process_prepared = prepare_process();

} // namespace

// Constructed before main: opens /dev/mem, maps the controller and the GPIO
// block and prints where they went.
bs_chip chip;

namespace {

enum class mode { read, write, wipe_zel_data, pwr, wipe_zel_sector };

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

constexpr std::uint16_t PANEL_POWER_ON = 0x1F1F;
constexpr std::uint16_t PANEL_POWER_OFF = 0x0000;

[[noreturn]] void usage_flash()
{
    std::printf("Usage: %s  <read/write> <address> <byte_count> <bin_file>\n", program_name);
    std::exit(1);
}

[[noreturn]] void usage_power()
{
    std::printf("Usage: %s  <pwr> <on:off>\n", program_name);
    std::exit(1);
}

// The flash takes 24-bit addresses: a range past them would wrap on the
// wire and overwrite the start of the flash.
void check_flash_range(std::int32_t address, std::int32_t size)
{
    const std::int64_t end = std::int64_t{address} + size;
    if (address < 0 || size < 0 || end > FLASH_ADDRESS_SPACE)
        error_report("[%s] !!! ERROR: invalid range (address=%d, byte_count=%d): both must be "
                     "non-negative and address + byte_count at most 0x%llx",
                     program_name, address, size, static_cast<long long>(FLASH_ADDRESS_SPACE));
}

} // namespace

int main(int argc, char **argv)
{
    program_name = argv[0];
    if (argc < 2)
        usage_flash();

    const mode_word *chosen = nullptr;
    for (const mode_word &m : MODES) {
        if (std::strcmp(argv[1], m.word) == 0) {
            chosen = &m;
            break;
        }
    }
    if (chosen == nullptr)
        error_report("[%s] !!! ERROR: invalid mode argument (%s)", program_name, argv[1]);

    std::int32_t address = 0;
    std::int32_t size = 0;
    std::uint16_t power_value = PANEL_POWER_OFF;
    switch (chosen->id) {
    case mode::read:
    case mode::write:
        if (argc != 5)
            usage_flash();
        address = parse_number(argv[2]);
        size = parse_number(argv[3]);
        check_flash_range(address, size);
        break;
    case mode::pwr:
        if (argc != 3)
            usage_power();
        if (std::strcmp(argv[2], "on") == 0)
            power_value = PANEL_POWER_ON;
        else if (std::strcmp(argv[2], "off") != 0)
            usage_power();
        break;
    case mode::wipe_zel_data:
    case mode::wipe_zel_sector:
        break;
    }

    // One run at a time: a second one would interleave its transfers with
    // ours on the one controller.
    if (!chip.try_hold()) {
        if (errno == EWOULDBLOCK)
            error_report("[%s] !!! ERROR: another run holds the controller", program_name);
        error_report("[%s] !!! ERROR: cannot hold the controller: %s", program_name, std::strerror(errno));
    }

    bring_up();
    std::puts("... done with init");
    stop_point();

    switch (chosen->id) {
    case mode::read:
        mode_read(address, size, argv[4]);
        break;
    case mode::write:
        mode_write(address, size, argv[4]);
        break;
    case mode::wipe_zel_data:
        mode_wipe_zel_data();
        break;
    case mode::pwr:
        mode_pwr(power_value, argv[2]);
        break;
    case mode::wipe_zel_sector:
        mode_wipe_zel_sector();
        break;
    }
    return 0;
}
