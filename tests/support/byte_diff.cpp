/*
 * Compares two byte images and, when they differ, builds a gtest failure naming the first
 * differing offset, how many bytes differ, any size mismatch and both images in hex around that
 * offset. The vector overload reinterprets its bytes as chars and defers to the string_view one,
 * which calls hex_window once per image with one shared range so the two lines align.
 */
#include "byte_diff.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace test_support {
namespace {

constexpr std::size_t WINDOW = 16; // bytes shown on each side of the first difference

// One image's bytes in [from, to), the byte at `mark` in brackets.
std::string hex_window(std::string_view bytes, std::size_t from, std::size_t to, std::size_t mark)
{
    char line[24];
    std::snprintf(line, sizeof line, "0x%06zx:", from);
    std::string text = line;
    for (std::size_t i = from; i < to; ++i) {
        // Past the end of the shorter image, dashes keep the columns aligned.
        if (i >= bytes.size()) {
            text += i == mark ? " [--]" : " --";
            continue;
        }
        // The cast stops bytes above 0x7f from printing sign-extended.
        std::snprintf(line, sizeof line, i == mark ? " [%02x]" : " %02x", static_cast<unsigned char>(bytes[i]));
        text += line;
    }
    return text;
}

} // namespace

::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected)
{
    const std::size_t common = std::min(actual.size(), expected.size());
    const auto first = std::mismatch(actual.begin(), actual.begin() + static_cast<std::ptrdiff_t>(common),
                                     expected.begin());
    const std::size_t at = static_cast<std::size_t>(first.first - actual.begin());
    if (at == common && actual.size() == expected.size())
        return ::testing::AssertionSuccess();

    // Every byte that only the longer image has counts, then each unequal pair from `at` on; e.g.
    // sizes 10 and 12 with the first 10 equal give at 10, differing 2, and a window from 0 to
    // min(27, 12) = 12.
    std::size_t differing = std::max(actual.size(), expected.size()) - common;
    for (std::size_t i = at; i < common; ++i)
        differing += actual[i] != expected[i] ? 1 : 0;
    const std::size_t from = at > WINDOW ? at - WINDOW : 0;
    const std::size_t to = std::min(at + WINDOW + 1, std::max(actual.size(), expected.size()));

    char head[160];
    std::snprintf(head, sizeof head, "images differ at 0x%06zx (%zu %s)", at, differing,
                  differing == 1 ? "byte differs" : "bytes differ");
    ::testing::AssertionResult result = ::testing::AssertionFailure() << head;
    if (actual.size() != expected.size())
        result << "; actual is " << actual.size() << " bytes, expected " << expected.size();
    return result << "\n  actual   " << hex_window(actual, from, to, at) << "\n  expected "
                  << hex_window(expected, from, to, at);
}

::testing::AssertionResult same_bytes(const std::vector<std::uint8_t> &actual,
                                      const std::vector<std::uint8_t> &expected)
{
    return same_bytes(std::string_view(reinterpret_cast<const char *>(actual.data()), actual.size()),
                      std::string_view(reinterpret_cast<const char *>(expected.data()), expected.size()));
}

} // namespace test_support
