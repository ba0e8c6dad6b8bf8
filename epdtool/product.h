#pragma once

#include <cstdint>

struct product {
    std::uint16_t code;          // controller register 0x0002
    const char *name;
    int maker_sector;            // flash address of the maker data sector
};

// Reads the product code, prints "... product detected: <name>" and gives
// the maker data sector; an unknown code ends the tool with status 1.
int detect_product();
