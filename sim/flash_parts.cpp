#include "flash_parts.h"

namespace sim {
namespace {

constexpr std::uint32_t KIB = 1024;
constexpr std::uint32_t MIB = 1024 * KIB;

// The M25P family counts its capacity code as 2^code bytes; the older
// Spansion S25FL-A parts count it in megabits, from 0x10 for 1 Mbit.  The
// signature is the part's own number in either family, not its size; a
// DataFlash part takes 0xAB for the end of deep power-down and drives
// nothing.  The parts that came after JESD216 answer SFDP.  Identifications
// and sizes as tests/data/flash-parts.tsv gives them.
constexpr flash_part PARTS[] = {
    // name          identification      size       signature any size SFDP   DataFlash
    {"m25p",         {0x20, 0x20, 0x14}, 1 * MIB,   0x14,     true,    false, false},
    {"m25p80",       {0x20, 0x20, 0x14}, 1 * MIB,   0x13,     false,   false, false},
    {"m25p128",      {0x20, 0x20, 0x18}, 16 * MIB,  0x17,     false,   false, false},
    {"s25fl004a",    {0x01, 0x02, 0x12}, 512 * KIB, 0x12,     false,   false, false},
    {"s25fl016a",    {0x01, 0x02, 0x14}, 2 * MIB,   0x14,     false,   false, false},
    {"w25q16jv",     {0xEF, 0x40, 0x15}, 2 * MIB,   0x14,     false,   true,  false},
    {"at45db161d",   {0x1F, 0x26, 0x00}, 2 * MIB,   0xFF,     false,   false, true},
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
