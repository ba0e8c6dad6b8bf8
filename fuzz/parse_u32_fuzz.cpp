// physpoke's number words against a reference of the rule built on the
// host's strtoull: the same value for a word taken, the same fault for one
// refused.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parse_u32.h"
#include "reference_numbers.h"

namespace {

const char *fault_name(number_fault fault)
{
    switch (fault) {
    case number_fault::none:
        return "none";
    case number_fault::no_digits:
        return "no_digits";
    case number_fault::no_hex_digits:
        return "no_hex_digits";
    case number_fault::trailing:
        return "trailing";
    case number_fault::too_large:
        return "too_large";
    }
    return "unknown";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // An argument is a C string: it ends at the first NUL.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string argument = text.substr(0, text.find('\0'));
    const parsed_u32 got = parse_u32(argument.c_str());
    const reference::physpoke_word wanted = reference::physpoke_number(argument);
    const char *got_fault = fault_name(got.fault);
    const bool taken = got.fault == number_fault::none;
    if (std::strcmp(got_fault, wanted.fault) != 0 || (taken && got.value != wanted.value)) {
        std::fprintf(stderr, "parse_u32(\"%s\") = 0x%08" PRIx32 " (%s), the rule gives 0x%08" PRIx32 " (%s)\n",
                     argument.c_str(), got.value, got_fault, wanted.value, wanted.fault);
        std::abort();
    }
    return 0;
}
