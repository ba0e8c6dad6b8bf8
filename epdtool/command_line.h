// epdtool's command line, checked: what it asks for, or why it is refused.
// Reading it prints nothing and ends nothing; main reports a refusal.
//
//   epdtool read  <address> <byte_count> <bin_file>   flash range to a file
//   epdtool write <address> <byte_count> <bin_file>   file into the flash
//   epdtool wipe_zel_data                             clean the maker records
//   epdtool wipe_zel_sector                           erase the maker data sector
// (the wipe modes take no further word: a stray "--help" must not wipe)
//   epdtool pwr <on:off>                              switch the panel power
#pragma once

#include <cstdint>

enum class mode { read, write, wipe_zel_data, pwr, wipe_zel_sector };

enum class verdict {
    run,            // the request is good
    usage_flash,    // "Usage: <program>  <read/write> ..."
    usage_power,    // "Usage: <program>  <pwr> <on:off>"
    usage_wipe,     // "Usage: <program>  <wipe_zel_data/wipe_zel_sector>"
    invalid_mode,   // mode_word is no mode
    invalid_range,  // address and size are no range of the flash
};

struct request {
    verdict outcome = verdict::usage_flash;
    mode chosen = mode::read;
    const char *mode_word = nullptr;   // argv[1]
    std::int32_t address = 0;          // read, write (and an invalid range)
    std::int32_t size = 0;
    const char *path = nullptr;        // read, write
    const char *power_word = nullptr;  // pwr: "on" or "off", as typed
    std::uint16_t power_value = 0;     // pwr: the panel power register value
};

// argv[0] is the program; argv[argc] need not be null.
request read_command_line(int argc, const char *const *argv);
