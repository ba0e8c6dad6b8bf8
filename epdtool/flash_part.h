// How large the flash part is, as its identification tells.
#pragma once

#include <cstdint>

#include "flash_commands.h"

// The part's size in bytes, by the table of the identification encodings
// that are known (flash_part.cpp); 0 when none of them fits: then only the
// 24-bit address space bounds a range, and a range past a smaller part
// wraps to its start.
std::int64_t flash_part_size(const flash_identification &id);

// The identification as one number, 0xMMTTCC, for reports.
unsigned flash_identification_code(const flash_identification &id);

// Whether [address, address + size) lies inside a part of `part_size`
// bytes (0: unknown, and so anything inside the 24-bit space fits).
bool fits_flash_part(std::int64_t address, std::int64_t size, std::int64_t part_size);
