// The controller's registers, one row each: number, name, who may read and
// write it, its value after reset, and the part of the controller behind it.
// The driver (epdtool/epd_chip.h) gives registers, bits and pins the names
// the model gives them, with constants of its own.
// The register file holds the value of every row; the parts behind the
// registers read and update it there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim {

namespace reg {
constexpr std::uint16_t REVISION = 0x0000;
constexpr std::uint16_t PRODUCT_CODE = 0x0002;
constexpr std::uint16_t CONFIG = 0x0004;
constexpr std::uint16_t POWER_SAVE = 0x0006;
constexpr std::uint16_t PLL_STATUS = 0x000A;
constexpr std::uint16_t PLL_SETUP_0 = 0x0010;
constexpr std::uint16_t PLL_SETUP_1 = 0x0012;
constexpr std::uint16_t PLL_SETUP_2 = 0x0014;
constexpr std::uint16_t PLL_SETUP_3 = 0x0016;
constexpr std::uint16_t CLOCK_SETUP = 0x0106;
constexpr std::uint16_t SPI_READ_DATA = 0x0200;
constexpr std::uint16_t SPI_WRITE_DATA = 0x0202;
constexpr std::uint16_t SPI_CONTROL = 0x0204;
constexpr std::uint16_t SPI_STATUS = 0x0206;
constexpr std::uint16_t SPI_CHIP_SELECT = 0x0208;
constexpr std::uint16_t I2C_STATUS = 0x0218;
constexpr std::uint16_t I2C_COMMAND = 0x021A;
constexpr std::uint16_t I2C_DATA = 0x021E;
constexpr std::uint16_t PANEL_POWER = 0x0232;
constexpr std::uint16_t SCRATCH_0 = 0x0304;
constexpr std::uint16_t SCRATCH_1 = 0x030A;
} // namespace reg

enum class access : std::uint8_t { read_only, write_only, read_write };
// Which part of the controller a register belongs to: plain, a value held
// for the host (or a fixed one); the PLL, or the peripheral (SPI or I2C
// master) that computes or acts on it.
enum class register_owner : std::uint8_t { plain, pll, spi, i2c };

struct register_row {
    std::uint16_t number;
    const char *name;
    access mode;
    std::uint16_t reset;
    register_owner owner;
};

inline constexpr register_row REGISTERS[] = {
    // number              name               access              reset   owner
    {reg::REVISION,        "revision",        access::read_only,  0x0049, register_owner::plain},
    {reg::PRODUCT_CODE,    "product code",    access::read_only,  0x0000, register_owner::plain},  // set from the configuration
    {reg::CONFIG,          "configuration",   access::read_only,  0x0001, register_owner::plain},
    {reg::POWER_SAVE,      "power save",      access::read_write, 0x0000, register_owner::plain},
    {reg::PLL_STATUS,      "PLL status",      access::read_only,  0x0000, register_owner::pll},
    {reg::PLL_SETUP_0,     "PLL set-up 0",    access::read_write, 0x0000, register_owner::plain},
    {reg::PLL_SETUP_1,     "PLL set-up 1",    access::read_write, 0x0000, register_owner::plain},
    {reg::PLL_SETUP_2,     "PLL set-up 2",    access::read_write, 0x0000, register_owner::plain},
    {reg::PLL_SETUP_3,     "PLL set-up 3",    access::read_write, 0x0000, register_owner::plain},
    {reg::CLOCK_SETUP,     "clock set-up",    access::read_write, 0x0000, register_owner::plain},
    {reg::SPI_READ_DATA,   "SPI read data",   access::read_only,  0x0000, register_owner::spi},
    {reg::SPI_WRITE_DATA,  "SPI write data",  access::write_only, 0x0000, register_owner::spi},
    {reg::SPI_CONTROL,     "SPI control",     access::read_write, 0x0000, register_owner::spi},
    {reg::SPI_STATUS,      "SPI status",      access::read_only,  0x0000, register_owner::spi},
    {reg::SPI_CHIP_SELECT, "SPI chip select", access::read_write, 0x0000, register_owner::spi},
    {reg::I2C_STATUS,      "I2C status",      access::read_only,  0x0000, register_owner::i2c},
    {reg::I2C_COMMAND,     "I2C command",     access::write_only, 0x0000, register_owner::i2c},
    {reg::I2C_DATA,        "I2C data",        access::read_write, 0x0000, register_owner::i2c},
    {reg::PANEL_POWER,     "panel power",     access::read_write, 0x0000, register_owner::plain},
    {reg::SCRATCH_0,       "scratch 0",       access::read_write, 0x0123, register_owner::plain},
    {reg::SCRATCH_1,       "scratch 1",       access::read_write, 0x4567, register_owner::plain},
};
constexpr std::size_t REGISTER_COUNT = std::size(REGISTERS);

// Register numbers are even and below REGISTER_NUMBER_LIMIT; the index maps
// number / 2 to a row, NO_REGISTER where there is none.  Every bus access
// looks its register up, so the lookup is one load.
constexpr std::uint16_t REGISTER_NUMBER_LIMIT = 0x0400;
constexpr std::uint8_t NO_REGISTER = 0xFF;
static_assert(REGISTER_COUNT < NO_REGISTER);

inline constexpr std::array<std::uint8_t, REGISTER_NUMBER_LIMIT / 2> REGISTER_INDEX = [] {
    std::array<std::uint8_t, REGISTER_NUMBER_LIMIT / 2> index{};
    index.fill(NO_REGISTER);
    for (std::size_t i = 0; i < REGISTER_COUNT; ++i)
        index[REGISTERS[i].number / 2] = static_cast<std::uint8_t>(i);
    return index;
}();

constexpr bool register_numbers_fit()
{
    for (const register_row &row : REGISTERS) {
        if (row.number % 2 != 0 || row.number >= REGISTER_NUMBER_LIMIT)
            return false;
    }
    return true;
}
static_assert(register_numbers_fit());

// What the host may do with each number of its register space, and the
// row: one load on every register number the host sends.
namespace host_access {
constexpr std::uint8_t ROW = 0x3F;     // the row, where a read or write bit is set
constexpr std::uint8_t READS = 0x40;   // the host may read it
constexpr std::uint8_t WRITES = 0x80;  // the host may write it
} // namespace host_access
static_assert(REGISTER_COUNT <= host_access::ROW + 1);

inline constexpr std::array<std::uint8_t, REGISTER_NUMBER_LIMIT> HOST_ACCESS = [] {
    std::array<std::uint8_t, REGISTER_NUMBER_LIMIT> table{};
    for (std::size_t i = 0; i < REGISTER_COUNT; ++i) {
        const access mode = REGISTERS[i].mode;
        table[REGISTERS[i].number] = static_cast<std::uint8_t>(
            i | (mode != access::write_only ? host_access::READS : 0) | (mode != access::read_only ? host_access::WRITES : 0));
    }
    return table;
}();

// The row of a register number, or nullptr for a number the controller lacks.
inline const register_row *find_register(std::uint16_t number)
{
    if (number % 2 != 0 || number >= REGISTER_NUMBER_LIMIT || REGISTER_INDEX[number / 2] == NO_REGISTER)
        return nullptr;
    return &REGISTERS[REGISTER_INDEX[number / 2]];
}

// The value of every register, by row.
class register_file {
public:
    // Every register at its reset value.
    register_file() { reset(); }
    void reset() { _values = RESET_VALUES; }
    // `number` must be in the table.
    std::uint16_t &operator[](std::uint16_t number) { return _values[row_of(number)]; }
    std::uint16_t operator[](std::uint16_t number) const { return _values[row_of(number)]; }

private:
    static constexpr std::array<std::uint16_t, REGISTER_COUNT> RESET_VALUES = [] {
        std::array<std::uint16_t, REGISTER_COUNT> values{};
        for (std::size_t i = 0; i < REGISTER_COUNT; ++i)
            values[i] = REGISTERS[i].reset;
        return values;
    }();
    static std::size_t row_of(std::uint16_t number) { return REGISTER_INDEX[number / 2]; }

    std::array<std::uint16_t, REGISTER_COUNT> _values;
};

} // namespace sim
