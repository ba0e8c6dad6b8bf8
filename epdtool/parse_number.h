#pragma once

#include <cstdint>

// "0x..." (lower-case x, more than one character) as hexadecimal, anything
// else as decimal, the way strtol converts: leading blanks and a sign taken,
// conversion stops at the first unfitting character, nothing is reported.
// The result is a 32-bit number on every host: values beyond it saturate,
// as strtol does where long is 32 bits.
std::int32_t parse_number(const char *text);
