// Comparing two byte images (records, flash images) so that a failure shows
// where they part and the bytes around that place, not the whole images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace test_support {

// Success when equal; otherwise the sizes when they differ, the first
// differing offset, how many bytes differ, and both images in hex from
// 16 bytes before that offset to 16 bytes after it.
::testing::AssertionResult same_bytes(std::string_view actual, std::string_view expected);
::testing::AssertionResult same_bytes(const std::vector<std::uint8_t> &actual,
                                      const std::vector<std::uint8_t> &expected);

} // namespace test_support
