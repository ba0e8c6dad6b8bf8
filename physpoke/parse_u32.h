// Number conversion for physpoke's arguments.
#pragma once

#include <cstdint>

// Why a word is no 32-bit number.
enum class number_fault {
    none,
    no_digits,     // "", "x", "-": no digit where the number starts
    no_hex_digits, // "0x", "0xg": the hexadecimal prefix without a digit after it
    trailing,      // "0x1g", "16k", "1e3", "08": characters after the number
    too_large,     // "0x100000000", "-4294967296": beyond 32 bits, whatever the sign
};

struct parsed_u32 {
    std::uint32_t value = 0; // meaningful only without a fault
    number_fault fault = number_fault::none;
};

// Reads a whole word as strtoul does with automatic base, the same on every
// host whatever the width of unsigned long: leading blanks and one sign are
// skipped; "0x" or "0X" means hexadecimal, another leading 0 octal, otherwise
// decimal. A minus sign negates the value modulo 2^32. The word must end
// where the number ends, and the number's magnitude must fit in 32 bits.
// When more than one fault applies, characters after the number are named
// before a value that is too large.
parsed_u32 parse_u32(const char *text);
