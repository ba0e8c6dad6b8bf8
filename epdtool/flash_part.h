// How large the flash part is, as far as its identification can be trusted.
#pragma once

#include <cstdint>

#include "flash_commands.h"

// The part's size in bytes when its identification names one: a capacity
// code of 0x10 to 0x18 means 2^code bytes, from a manufacturer that
// answered (neither 0x00 nor 0xFF, the two values of a line nobody drives).
// 0 when the identification cannot be trusted: then only the 24-bit address
// space bounds a range, and a range past a smaller part wraps to its start.
std::int64_t flash_part_size(const flash_identification &id);

// Whether [address, address + size) lies inside a part of `part_size`
// bytes (0: unknown, and so anything inside the 24-bit space fits).
bool fits_flash_part(std::int64_t address, std::int64_t size, std::int64_t part_size);
