#pragma once

#include <cstdint>
#include <optional>

// An address or byte count as typed: decimal digits, or "0x" / "0X" and
// hexadecimal digits, and nothing else: no blank, sign, suffix or exponent
// ("16k", "1e3", "0x1g", "00x10" and the empty word are no numbers).
// Leading zeros are not octal: "010" is ten.  Empty when the word is not
// such a number or its value is past 0x7fffffff, the largest any range of
// the tool could use.
std::optional<std::int32_t> parse_number(const char *text);
