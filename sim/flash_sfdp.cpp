#include "flash_sfdp.h"

#include "run_stop.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

constexpr std::uint32_t BASIC_TABLE = 0x30;  // where the basic table starts
constexpr std::uint8_t BASIC_DWORDS = 9;

// The basic table's words other than the density, as a part of that time
// gives them: 4 KiB erase by 0x20, 3-byte addresses, the fast reads and
// their erase types.
constexpr std::array<std::uint32_t, BASIC_DWORDS> BASIC_WORDS = {
    0xFFF120E5, 0, 0x6B08EB44, 0xBB423B08, 0xFFFFFFEE, 0x0000FFFF, 0x0000FFFF, 0x520F200C, 0x0000D810,
};

void put_word(std::vector<std::uint8_t> &bytes, std::uint32_t at, std::uint32_t word)
{
    for (unsigned i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(word >> (8 * i));
}

} // namespace

std::vector<std::uint8_t> sfdp_of_size(std::uint64_t size)
{
    std::vector<std::uint8_t> bytes(BASIC_TABLE + 4 * BASIC_DWORDS, 0xFF);
    // The header: signature, revision 1.0, one parameter header, access 0xFF.
    const std::uint8_t header[] = {'S', 'F', 'D', 'P', 0x00, 0x01, 0x00, 0xFF};
    std::memcpy(bytes.data(), header, sizeof header);
    // The basic table's parameter header: identifier 0xFF00, revision 1.0,
    // its length in DWORDs and its pointer.
    const std::uint8_t basic[] = {0x00, 0x00, 0x01, BASIC_DWORDS, BASIC_TABLE, 0x00, 0x00, 0xFF};
    std::memcpy(bytes.data() + 8, basic, sizeof basic);
    for (unsigned i = 0; i < BASIC_DWORDS; ++i)
        put_word(bytes, BASIC_TABLE + 4 * i, BASIC_WORDS[i]);
    // The density: the size in bits less one.
    put_word(bytes, BASIC_TABLE + 4, static_cast<std::uint32_t>(size * 8 - 1));
    return bytes;
}

std::vector<std::uint8_t> sfdp_from_file(const char *variable, const char *path)
{
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        config_error("%s=%s cannot be read: %s", variable, path, std::strerror(errno));
    std::vector<std::uint8_t> bytes(SFDP_SPACE + 1);
    const std::size_t count = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    (void)std::fclose(file);  // read only: nothing to lose
    if (failed)
        config_error("%s=%s cannot be read", variable, path);
    if (count == 0 || count > SFDP_SPACE)
        config_error("%s=%s holds %s: the parameters of a part are 1 byte to 64 KiB", variable, path,
                     count == 0 ? "no bytes" : "more than 64 KiB");
    bytes.resize(count);
    return bytes;
}

} // namespace sim
