// physpoke's argument conversion against the 32-bit strtoul rule.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parse_u32.h"
#include "reference_numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string argument = text.substr(0, text.find('\0'));
    const std::uint32_t got = parse_u32(argument.c_str());
    const std::uint32_t wanted = reference::physpoke_number(argument);
    if (got != wanted) {
        std::fprintf(stderr, "parse_u32(\"%s\") = 0x%08" PRIx32 ", the rule gives 0x%08" PRIx32 "\n",
                     argument.c_str(), got, wanted);
        std::abort();
    }
    return 0;
}
