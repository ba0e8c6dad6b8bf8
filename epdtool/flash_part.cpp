#include "flash_part.h"

namespace {

constexpr std::uint8_t SMALLEST_CAPACITY = 0x10;  // 64 KiB
constexpr std::uint8_t LARGEST_CAPACITY = 0x18;   // 16 MiB, the whole 24-bit space

} // namespace

std::int64_t flash_part_size(const flash_identification &id)
{
    if (id.manufacturer == 0x00 || id.manufacturer == 0xFF)
        return 0;
    if (id.capacity < SMALLEST_CAPACITY || id.capacity > LARGEST_CAPACITY)
        return 0;
    return std::int64_t{1} << id.capacity;
}

bool fits_flash_part(std::int64_t address, std::int64_t size, std::int64_t part_size)
{
    const std::int64_t limit = part_size != 0 ? part_size : FLASH_ADDRESS_SPACE;
    return address <= limit && address + size <= limit;
}
