// The table of epdtool's modes: a row each, with the work it runs.  The
// command line reader, the help and usage texts, and the tests that hold the
// manual pages, the completion and the README know the modes only from here.
#include "command_line.h"
#include "modes.h"

namespace {

constexpr mode_row MODE_ROWS[] = {
    {"read", takes::flash_range, "read/write", "copy a flash range into a file",
     [](const request &r) { mode_read(r.address, r.size, r.path); }},
    {"write", takes::flash_range, "read/write", "write a file into the flash, then read it back and compare",
     [](const request &r) { mode_write(r.address, r.size, r.path); }},
    {"wipe_zel_data", takes::nothing, "wipe_zel_data/wipe_zel_sector",
     "clean the maker records, keeping the SKU and serial number",
     [](const request &) { mode_wipe_zel_data(); }},
    {"pwr", takes::power_word, "pwr", "switch the panel power (Mirel only)",
     [](const request &r) { mode_pwr(r.power_value, r.power_word); }},
    {"wipe_zel_sector", takes::nothing, "wipe_zel_data/wipe_zel_sector", "erase the maker data sector",
     [](const request &) { mode_wipe_zel_sector(); }},
};

} // namespace

// Constant-initialised: the help is printed before any constructor runs.
constinit const std::span<const mode_row> MODES{MODE_ROWS};
