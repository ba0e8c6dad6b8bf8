#include "sfdp.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::uint32_t SIGNATURE = 0x50444653;  // "SFDP", least significant byte first
constexpr std::uint8_t MAJOR_REVISION = 1;
constexpr std::uint32_t HEADER_BYTES = 8;
constexpr std::uint32_t PARAMETER_HEADER_BYTES = 8;
// The basic flash parameter table's identifier: least significant byte
// 0x00, most significant 0xFF (in the earliest parts an unused byte, 0xFF).
constexpr std::uint8_t BASIC_ID_LSB = 0x00;
constexpr std::uint8_t BASIC_ID_MSB = 0xFF;
constexpr unsigned DENSITY_DWORD = 2;  // counted from 1
constexpr std::uint32_t DENSITY_POWER = 0x80000000u;  // set: 2^N bits; clear: bits - 1

template <std::size_t N>
std::array<std::uint8_t, N> read_bytes(const sfdp_reader &read, std::uint32_t address)
{
    std::array<char, N> raw{};
    read(address, raw);
    std::array<std::uint8_t, N> bytes{};
    std::transform(raw.begin(), raw.end(), bytes.begin(), [](char c) { return static_cast<std::uint8_t>(c); });
    return bytes;
}

std::uint32_t little_endian(const std::uint8_t *b, unsigned count)
{
    std::uint32_t value = 0;
    for (unsigned i = count; i-- > 0;)
        value = value << 8 | b[i];
    return value;
}

sfdp_density untrusted(const char *why)
{
    return {sfdp_density::outcome::untrusted, 0, why};
}

// The size in bytes the density word gives.
sfdp_density density(std::uint32_t word)
{
    const bool power_of_two = (word & DENSITY_POWER) != 0;
    const std::uint32_t power = word & ~DENSITY_POWER;
    if (power_of_two && power >= 63)
        return untrusted("a density past any part");
    const std::uint64_t bits = power_of_two ? std::uint64_t{1} << power : std::uint64_t{word} + 1;
    if (bits / 8 == 0)
        return untrusted("a density of zero");
    if (bits % 8 != 0)
        return untrusted("a density not in whole bytes");
    return {sfdp_density::outcome::size, static_cast<std::int64_t>(bits / 8), nullptr};
}

} // namespace

sfdp_density sfdp_read_density(const sfdp_reader &read)
{
    const auto header = read_bytes<HEADER_BYTES>(read, 0);
    const std::uint32_t signature = little_endian(header.data(), 4);
    if (signature == 0xFFFFFFFFu || signature == 0)
        return {};
    if (signature != SIGNATURE)
        return untrusted("a bad signature");
    if (header[5] != MAJOR_REVISION)
        return untrusted("an unknown major revision");
    // The count of parameter headers less one; a part may hold more than
    // it counts, which are not looked at.  The basic table's header is
    // the first in every part seen, but its place is not relied on.
    const unsigned headers = header[6] + 1u;
    for (unsigned i = 0; i < headers; ++i) {
        const auto p = read_bytes<PARAMETER_HEADER_BYTES>(read, HEADER_BYTES + i * PARAMETER_HEADER_BYTES);
        if (p[0] != BASIC_ID_LSB || p[7] != BASIC_ID_MSB)
            continue;
        const unsigned dwords = p[3];
        const std::uint32_t pointer = little_endian(p.data() + 4, 3);
        if (dwords < DENSITY_DWORD)
            return untrusted("a basic table shorter than its density word");
        const std::uint32_t density_at = pointer + (DENSITY_DWORD - 1) * 4;
        if (density_at + 4 > SFDP_SPACE)
            return untrusted("a pointer past 64 KiB");
        const auto word = read_bytes<4>(read, density_at);
        return density(little_endian(word.data(), 4));
    }
    return untrusted("no basic parameter table");
}
