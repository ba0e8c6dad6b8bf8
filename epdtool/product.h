#pragma once

#include <cstdint>

// Product codes, as controller register 0x0002 gives them.
constexpr std::uint16_t PRODUCT_TARN2 = 0x47;
constexpr std::uint16_t PRODUCT_MIREL = 0x4D;  // the one with switchable panel power

struct product {
    std::uint16_t code;          // controller register 0x0002
    const char *name;
    int maker_sector;            // flash address of the maker data sector
};

// Reads the product code, prints "... product detected: <name>" and gives
// the product; an unknown code ends the tool with status 1.
const product &detect_product();
