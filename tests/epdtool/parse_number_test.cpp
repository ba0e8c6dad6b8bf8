/*
 * Table test of parse_number: each row pairs a text with the value it must give or with REFUSED.
 * The accepted rows are unsigned decimal or 0x/0X hexadecimal values that fit in a signed 32-bit
 * integer. PrintTo quotes the text so leading and trailing spaces show in failure messages.
 */
#include <gtest/gtest.h>

#include <optional>

#include "parse_number.h"

namespace {

struct number_case {
    const char *text;
    std::optional<std::int32_t> expected;  // empty: refused
    friend void PrintTo(const number_case &c, std::ostream *os) { *os << '"' << c.text << '"'; }
};

class parse_number_cases : public ::testing::TestWithParam<number_case> {};

TEST_P(parse_number_cases, takes_decimal_or_0x_hexadecimal_and_nothing_else)
{
    EXPECT_EQ(parse_number(GetParam().text), GetParam().expected) << "text: '" << GetParam().text << "'";
}

// An empty optional, the result a refused text must give.
constexpr std::optional<std::int32_t> REFUSED;

// 0x7fffffff is accepted and 0x80000000 refused, so the bound is INT32_MAX in both bases. Signs,
// spaces, suffixes, exponents, fractions and doubled or misplaced prefixes are all refused.
INSTANTIATE_TEST_SUITE_P(
    table, parse_number_cases,
    ::testing::Values(number_case{"0x30000", 0x30000}, number_case{"0X30000", 0x30000},
                      number_case{"196608", 196608},
                      number_case{"010", 10},              // a leading zero is not octal
                      number_case{"0", 0}, number_case{"0x0", 0}, number_case{"0xFfFf", 0xFFFF},
                      number_case{"0x7fffffff", 0x7fffffff}, number_case{"2147483647", 0x7fffffff},
                      number_case{"0x000000000010", 0x10},  // leading zeros do not count toward the limit
                      number_case{"0x80000000", REFUSED}, number_case{"2147483648", REFUSED},
                      number_case{"99999999999", REFUSED},
                      number_case{"0x", REFUSED}, number_case{"0X", REFUSED}, number_case{"", REFUSED},
                      number_case{"x", REFUSED}, number_case{"0x1g", REFUSED}, number_case{"16k", REFUSED},
                      number_case{"1e3", REFUSED}, number_case{"00x10", REFUSED}, number_case{"0x0x10", REFUSED},
                      number_case{"12abc", REFUSED}, number_case{"  42", REFUSED}, number_case{"42 ", REFUSED},
                      number_case{" 0x10", REFUSED}, number_case{"-5", REFUSED}, number_case{"+7", REFUSED},
                      number_case{"1.5", REFUSED}));

} // namespace
