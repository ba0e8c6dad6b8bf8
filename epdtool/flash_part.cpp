#include "flash_part.h"

namespace {

// A way of encoding the capacity in the identification's third byte.  The
// first row that matches the manufacturer and memory type decides; a
// capacity code outside the row's range leaves the size unknown.
struct capacity_encoding {
    const char *family;
    bool any_manufacturer;     // every manufacturer that answered (not 0x00, 0xFF)
    std::uint8_t manufacturer;
    bool any_memory_type;
    std::uint8_t memory_type;
    std::uint8_t smallest_code;
    std::uint8_t largest_code;
    unsigned shift;            // size = 2^(code + shift) bytes
};

constexpr capacity_encoding ENCODINGS[] = {
    // family                                      any_mfr  mfr   any_type type  codes        shift
    // Older Spansion parts count megabits: 0x12 is 4 Mbit (512 KiB), 0x14 is 16 Mbit.
    {"Spansion S25FL-A, megabit codes",            false,   0x01, false,   0x02, 0x10, 0x17, 1},
    // Everyone else: 2^code bytes, 0x10 (64 KiB) to 0x18 (16 MiB, the whole 24-bit space).
    {"2^code bytes",                               true,    0x00, true,    0x00, 0x10, 0x18, 0},
};

// The two values of a bus line that nobody drives.
bool answered(std::uint8_t manufacturer)
{
    return manufacturer != 0x00 && manufacturer != 0xFF;
}

} // namespace

std::int64_t flash_part_size(const flash_identification &id)
{
    if (!answered(id.manufacturer))
        return 0;
    for (const capacity_encoding &e : ENCODINGS) {
        if (!e.any_manufacturer && e.manufacturer != id.manufacturer)
            continue;
        if (!e.any_memory_type && e.memory_type != id.memory_type)
            continue;
        if (id.capacity < e.smallest_code || id.capacity > e.largest_code)
            return 0;
        return std::int64_t{1} << (id.capacity + e.shift);
    }
    return 0;
}

unsigned flash_identification_code(const flash_identification &id)
{
    return static_cast<unsigned>(id.manufacturer) << 16 | static_cast<unsigned>(id.memory_type) << 8 | id.capacity;
}

bool fits_flash_part(std::int64_t address, std::int64_t size, std::int64_t part_size)
{
    const std::int64_t limit = part_size != 0 ? part_size : FLASH_ADDRESS_SPACE;
    return address <= limit && address + size <= limit;
}
