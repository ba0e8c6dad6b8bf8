// The serial NOR flash parts the model can be (EPDSIM_FLASH_PART): what each
// answers to the read identification (0x9F), read signature (0xAB) and
// read SFDP (0x5A) commands, and how large it is.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace sim {

struct flash_part {
    const char *name;
    std::uint8_t identification[3];  // manufacturer, memory type, capacity code
    std::uint32_t size;              // bytes
    std::uint8_t signature;          // the electronic signature
    // The model's own part: of whatever size the image has, its capacity
    // code and signature both the base-2 logarithm of that size (the row
    // gives them for its 1 MiB).
    bool any_size;
    // Answers its parameters (SFDP) for its size; the others answer 0xFF.
    bool answers_sfdp;
    // A DataFlash part: it takes other commands to program and erase than
    // the 25-series ones the model carries out (the driver must not send
    // them).
    bool dataflash;
};

// Every part, the default first.
std::span<const flash_part> flash_parts();
// The part of that name; null for none.
const flash_part *find_flash_part(std::string_view name);

} // namespace sim
