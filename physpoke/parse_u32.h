// Number conversion for physpoke's arguments.
#pragma once

#include <cstdint>

// Converts like strtoul with automatic base on a 32-bit target, the same on
// every host: leading blanks and one sign are skipped; "0x" or "0X" before a
// hexadecimal digit means hexadecimal, another leading 0 octal, otherwise
// decimal; conversion stops at the first character that cannot belong to the
// number (no digits at all gives 0). A value too large for 32 bits gives
// 0xFFFFFFFF, whatever the sign; otherwise a minus sign negates the value
// modulo 2^32.
std::uint32_t parse_u32(const char *text);
