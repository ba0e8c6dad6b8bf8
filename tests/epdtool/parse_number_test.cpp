#include <gtest/gtest.h>

#include "parse_number.h"

namespace {

struct number_case {
    const char *text;
    std::int32_t expected;
    friend void PrintTo(const number_case &c, std::ostream *os) { *os << '"' << c.text << '"'; }
};

class parse_number_cases : public ::testing::TestWithParam<number_case> {};

TEST_P(parse_number_cases, converts_like_strtol_on_a_32_bit_device)
{
    EXPECT_EQ(parse_number(GetParam().text), GetParam().expected) << "text: '" << GetParam().text << "'";
}

INSTANTIATE_TEST_SUITE_P(
    table, parse_number_cases,
    ::testing::Values(number_case{"0x30000", 0x30000}, number_case{"196608", 196608},
                      number_case{"0X30000", 0},          // capital X: decimal, stops at X
                      number_case{"010", 10},              // leading zero is not octal
                      number_case{"0x", 0},                // hex with no digits
                      number_case{"0", 0}, number_case{"x", 0}, number_case{"", 0},
                      number_case{"  42", 42},             // leading blanks
                      number_case{"-5", -5}, number_case{"+7", 7},
                      number_case{"12abc", 12},            // stops at the first unfitting character
                      number_case{"0x1fZ", 0x1f}, number_case{"0xFFFF", 0xFFFF},
                      number_case{"0x7fffffff", 0x7fffffff},
                      number_case{"0xffffffff", 0x7fffffff},       // saturates like a 32-bit long
                      number_case{"99999999999", 0x7fffffff},
                      number_case{"-99999999999", INT32_MIN},
                      number_case{" 0x10", 0}));          // blank first: not "0x", so decimal

} // namespace
