// epdtool's parse_number against a plain reference of its documented rule.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "parse_number.h"
#include "reference_numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // An argument is a C string: it ends at the first NUL.
    const std::string text(reinterpret_cast<const char *>(data), size);
    const std::string argument = text.substr(0, text.find('\0'));
    const std::optional<std::int32_t> got = parse_number(argument.c_str());
    const std::optional<std::int32_t> wanted = reference::epdtool_number(argument);
    if (got != wanted) {
        std::fprintf(stderr, "parse_number(\"%s\") = %d, the rule gives %d (-1: refused)\n", argument.c_str(),
                     got.value_or(-1), wanted.value_or(-1));
        std::abort();
    }
    return 0;
}
