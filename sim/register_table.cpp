#include "register_table.h"

namespace sim {
namespace {

// Register numbers are even and below this; the index maps number / 2 to a
// row, NONE where there is no register.
constexpr std::uint16_t NUMBER_LIMIT = 0x0400;
constexpr std::uint8_t NONE = 0xFF;
static_assert(REGISTER_COUNT < NONE);

constexpr std::array<std::uint8_t, NUMBER_LIMIT / 2> INDEX = [] {
    std::array<std::uint8_t, NUMBER_LIMIT / 2> index{};
    index.fill(NONE);
    for (std::size_t i = 0; i < REGISTER_COUNT; ++i)
        index[REGISTERS[i].number / 2] = static_cast<std::uint8_t>(i);
    return index;
}();

constexpr bool numbers_fit()
{
    for (const register_row &row : REGISTERS) {
        if (row.number % 2 != 0 || row.number >= NUMBER_LIMIT)
            return false;
    }
    return true;
}
static_assert(numbers_fit());

} // namespace

const register_row *find_register(std::uint16_t number)
{
    if (number % 2 != 0 || number >= NUMBER_LIMIT || INDEX[number / 2] == NONE)
        return nullptr;
    return &REGISTERS[INDEX[number / 2]];
}

std::size_t register_file::row_of(std::uint16_t number)
{
    return INDEX[number / 2];
}

} // namespace sim
