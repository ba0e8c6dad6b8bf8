// Asking the operator for an answer twice, on standard input and output.
#pragma once

#include "maker_record.h"

#include <cstddef>
#include <string>

// Longest line kept, and longest answer accepted (it must fit a record value
// with its terminating NUL).
inline constexpr std::size_t LINE_MAX_CHARS = 511;
inline constexpr std::size_t ANSWER_MAX_CHARS = ENTRY_TEXT_MAX;

// Prints `prompt`, reads an answer, prints `prompt_again`, reads another, and
// starts over until both are equal; an answer longer than ANSWER_MAX_CHARS is
// refused with one line and the pair starts over. Gives false when standard
// input ends first.
bool ask_pair(const char *prompt, const char *prompt_again, std::string &answer);
