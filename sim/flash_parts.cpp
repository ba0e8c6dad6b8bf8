#include "flash_parts.h"

namespace sim {
namespace {

constexpr std::uint32_t KIB = 1024;
constexpr std::uint32_t MIB = 1024 * KIB;

// The M25P family counts its capacity code as 2^code bytes; the older
// Spansion S25FL-A parts count it in megabits, from 0x10 for 1 Mbit.  The
// signature is the part's own number in either family, not its size.
constexpr flash_part PARTS[] = {
    // name        identification      size       signature any size
    {"m25p", {0x20, 0x20, 0x14}, 1 * MIB, 0x14, true},
    {"m25p80", {0x20, 0x20, 0x14}, 1 * MIB, 0x13, false},
    {"m25p128", {0x20, 0x20, 0x18}, 16 * MIB, 0x17, false},
    {"s25fl004a", {0x01, 0x02, 0x12}, 512 * KIB, 0x12, false},
    {"s25fl016a", {0x01, 0x02, 0x14}, 2 * MIB, 0x14, false},
};

} // namespace

std::span<const flash_part> flash_parts()
{
    return PARTS;
}

const flash_part *find_flash_part(std::string_view name)
{
    for (const flash_part &part : PARTS) {
        if (name == part.name)
            return &part;
    }
    return nullptr;
}

} // namespace sim
