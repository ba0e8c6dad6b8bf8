// EPDSIM_FLASH_PART: the flash parts the model can be, each answering the
// read signature (0xAB) and read identification (0x9F) commands as the
// real part does, at its own size; the other flash variables override it.
#include "cleared_environment.h"
#include "flash_parts.h"
#include "sim.h"
#include "sim_fixture.h"

#include "run_program.h"

#include <array>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using id = std::array<std::uint8_t, 3>;

// The variables handed to cleared_environment in SetUp and restored in TearDown, covering every
// flash variable a case may set.
const char *const VARIABLES[] = {"EPDSIM_FLASH", "EPDSIM_FLASH_PART", "EPDSIM_FLASH_SIZE", "EPDSIM_FLASH_ID",
                                 "EPDSIM_FLASH_SFDP"};

class sim_flash_part : public sim_fixture {
protected:
    void SetUp() override
    {
        _environment.emplace(VARIABLES);
        setenv("EPDSIM_FLASH", "", 1);  // in memory
    }
    void TearDown() override
    {
        // The environment goes back first, then the model restarts with the default configuration.
        _environment.reset();
        start();
    }
    // The board as the variables `env` make it, brought up.
    void start_with(const std::map<std::string, std::string> &env)
    {
        // config_from_env reads the variables, so they are set first and unset right after,
        // leaving the next case only EPDSIM_FLASH empty.
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        start_ready(sim::config_from_env());
        for (const auto &[name, value] : env)
            unsetenv(name.c_str());
        // Restored in case `env` changed EPDSIM_FLASH.
        setenv("EPDSIM_FLASH", "", 1);
    }
    // `count` bytes of the parameter space from `address`: 0x5A, three
    // address bytes, one dummy byte, the answer.
    std::vector<std::uint8_t> sfdp(std::uint32_t address, std::size_t count)
    {
        bus().select();
        bus().put(0x5A);
        // The address goes out most significant byte first: 0x000128 is sent as 0x00, 0x01, 0x28.
        for (int shift = 16; shift >= 0; shift -= 8)
            bus().put(static_cast<std::uint8_t>(address >> shift));
        // The dummy byte is sent before any answer byte is read.
        bus().put(0x00);
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < count; ++i)
            bytes.push_back(bus().get());
        bus().deselect();
        return bytes;
    }
    // The signature and identification come over SPI; the size comes from the model's image.
    void expect_part(std::uint8_t signature, id identification, std::size_t size)
    {
        EXPECT_EQ(bus().signature(), signature);
        EXPECT_EQ(bus().identification(), identification);
        EXPECT_EQ(sim::flash().size(), size);
    }

private:
    // Optional so that SetUp can emplace and TearDown can reset it at fixed points.
    std::optional<cleared_environment> _environment;
};

// The answers of the parts from their data sheets; the first is the model's
// own part, which any run without EPDSIM_FLASH_PART has always been.
struct part_answers {
    const char *name;
    std::uint8_t signature;
    id identification;
    std::size_t size;
};
// Names must match sim::flash_parts() exactly; the first row is the default checked below.
const part_answers PARTS[] = {
    {"m25p", 0x14, {0x20, 0x20, 0x14}, 1u << 20},
    {"m25p80", 0x13, {0x20, 0x20, 0x14}, 1u << 20},
    {"m25p128", 0x17, {0x20, 0x20, 0x18}, 16u << 20},
    {"s25fl004a", 0x12, {0x01, 0x02, 0x12}, 512u << 10},
    {"s25fl016a", 0x14, {0x01, 0x02, 0x14}, 2u << 20},
    {"w25q16jv", 0x14, {0xEF, 0x40, 0x15}, 2u << 20},
    {"at45db161d", 0xFF, {0x1F, 0x26, 0x00}, 2u << 20},
};

TEST_F(sim_flash_part, each_answers_as_the_real_part_at_its_size)
{
    std::set<std::string> table;
    for (const sim::flash_part &part : sim::flash_parts())
        table.insert(part.name);
    std::set<std::string> expected;
    for (const part_answers &p : PARTS)
        expected.insert(p.name);
    // Set equality: no part of the table lacks a row here, and no row lacks a part.
    EXPECT_EQ(table, expected);
    // The no-part case below expects the first row, so table order matters.
    EXPECT_STREQ(sim::flash_parts().front().name, PARTS[0].name) << "the default part comes first";
    for (const part_answers &p : PARTS) {
        SCOPED_TRACE(p.name);
        start_with({{"EPDSIM_FLASH_PART", p.name}});
        expect_part(p.signature, p.identification, p.size);
    }
    SCOPED_TRACE("no part named");
    start_with({});
    // With no EPDSIM_FLASH_PART set, the answers and size of the first row.
    expect_part(PARTS[0].signature, PARTS[0].identification, PARTS[0].size);
}

TEST_F(sim_flash_part, the_identification_and_size_variables_override_the_part)
{
    const struct {
        const char *name;
        std::map<std::string, std::string> env;
        std::uint8_t signature;
        id identification;
        std::size_t size;
    } CASES[] = {
        {"an identification nobody answers",
         {{"EPDSIM_FLASH_PART", "m25p80"}, {"EPDSIM_FLASH_ID", "0xffffff"}},
         0x13, {0xFF, 0xFF, 0xFF}, 1u << 20},
        {"a larger array behind the same answers",
         {{"EPDSIM_FLASH_PART", "s25fl004a"}, {"EPDSIM_FLASH_SIZE", "0x200000"}},
         0x12, {0x01, 0x02, 0x12}, 2u << 20},
        {"the model's own part follows its size",
         {{"EPDSIM_FLASH_PART", "m25p"}, {"EPDSIM_FLASH_SIZE", "0x10000"}},
         0x10, {0x20, 0x20, 0x10}, 64u << 10},
        {"no part named follows the size too", {{"EPDSIM_FLASH_SIZE", "0x1000000"}}, 0x18, {0x20, 0x20, 0x18},
         16u << 20},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        start_with(c.env);
        expect_part(c.signature, c.identification, c.size);
    }
}

TEST_F(sim_flash_part, an_existing_image_must_have_the_parts_size)
{
    test_support::temp_dir dir;
    const std::string image = dir.file("flash.bin");
    // A 1 MiB image on disk, which matches m25p80 and not s25fl016a.
    test_support::write_file(image, std::string(1u << 20, '\xff'));
    setenv("EPDSIM_FLASH", image.c_str(), 1);
    setenv("EPDSIM_FLASH_PART", "m25p80", 1);
    // The image's size agrees with the part, so the configuration is accepted.
    EXPECT_EQ(sim::config_from_env().flash_size, 1u << 20);
    setenv("EPDSIM_FLASH_PART", "s25fl016a", 1);
    EXPECT_EXIT(sim::config_from_env(), ::testing::ExitedWithCode(sim::VIOLATION_STATUS),
                "^sim: EPDSIM_FLASH_PART=s25fl016a holds 2097152 bytes but the flash image [^\n]*/flash.bin holds "
                "1048576 bytes\n$");
    // The size variable overrides the part's size, and is held against the image itself.
    setenv("EPDSIM_FLASH_SIZE", "0x100000", 1);
    // The part is still s25fl016a, yet 0x100000 matches the 1 MiB image and is accepted.
    EXPECT_EQ(sim::config_from_env().flash_size, 1u << 20);
}

std::uint32_t dword(const std::vector<std::uint8_t> &b, std::size_t at)
{
    // Little-endian: bytes FF FF FF 00 give 0x00FFFFFF, 16 Mbit less one.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The parameters a part answers, read as JESD216 lays them out: the header
// ("SFDP", minor and major revision, the count of parameter headers less
// one, the access protocol), the first parameter header (identifier 0xFF00
// in its first and last byte, revision, length in DWORDs, 3-byte pointer)
// and the basic table's second DWORD, the density in bits less one.
TEST_F(sim_flash_part, the_parameters_are_laid_out_as_jesd216_has_them)
{
    const struct {
        const char *name;
        std::map<std::string, std::string> env;
        std::uint64_t bits;
    } CASES[] = {
        {"a part of the time of SFDP", {{"EPDSIM_FLASH_PART", "w25q16jv"}}, 16ull << 20},
        {"its own table though the array is larger",
         {{"EPDSIM_FLASH_PART", "w25q16jv"}, {"EPDSIM_FLASH_SIZE", "0x400000"}}, 16ull << 20},
        {"an identification alone, asked for a table of its size",
         {{"EPDSIM_FLASH_ID", "0xc2aa00"}, {"EPDSIM_FLASH_SIZE", "0x1000000"}, {"EPDSIM_FLASH_SFDP", "size"}},
         128ull << 20},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        start_with(c.env);
        // 16 bytes: the 8-byte header and the 8-byte first parameter header.
        const std::vector<std::uint8_t> header = sfdp(0, 16);
        EXPECT_EQ(std::string(header.begin(), header.begin() + 4), "SFDP");
        EXPECT_EQ(header[5], 1) << "major revision";
        EXPECT_EQ(header[6], 0) << "one parameter header";
        EXPECT_EQ(header[8], 0x00) << "basic table, identifier LSB";
        EXPECT_EQ(header[15], 0xFF) << "basic table, identifier MSB";
        EXPECT_EQ(header[10], 1) << "basic table, major revision";
        EXPECT_GE(header[11], 9) << "a revision 1.0 basic table has nine DWORDs";
        // The pointer is three bytes, least significant first, at offsets 12 to 14.
        const std::uint32_t pointer = header[12] | header[13] << 8 | header[14] << 16;
        EXPECT_EQ(pointer % 4, 0u);
        EXPECT_GE(pointer, 16u) << "past the headers";
        // The table's first two DWORDs; the density is the second, at offset 4.
        const std::vector<std::uint8_t> basic = sfdp(pointer, 8);
        EXPECT_EQ(dword(basic, 4), c.bits - 1) << "the density: bits less one";
        // header[11] counts DWORDs, so the table ends 4 * header[11] bytes past the pointer, and
        // reads there give 0xFF.
        EXPECT_EQ(sfdp(pointer + 4u * header[11], 4), std::vector<std::uint8_t>(4, 0xFF)) << "past the table";
    }
}

TEST_F(sim_flash_part, a_part_answers_no_parameters_unless_its_row_or_the_variable_gives_them)
{
    const struct {
        const char *name;
        std::map<std::string, std::string> env;
    } CASES[] = {
        {"the model's own part", {}},
        {"a part from before SFDP", {{"EPDSIM_FLASH_PART", "m25p80"}}},
        {"an identification alone", {{"EPDSIM_FLASH_ID", "0xef4015"}}},
        {"a part of the time of SFDP told to answer none",
         {{"EPDSIM_FLASH_PART", "w25q16jv"}, {"EPDSIM_FLASH_SFDP", "none"}}},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.name);
        start_with(c.env);
        // Sixteen 0xFF bytes mean no parameter space at all, not even the "SFDP" signature.
        EXPECT_EQ(sfdp(0, 16), std::vector<std::uint8_t>(16, 0xFF));
    }
}

TEST_F(sim_flash_part, a_file_of_raw_parameters_is_answered_byte_for_byte)
{
    test_support::temp_dir dir;
    const std::string file = dir.file("sfdp.bin");
    std::string bytes;
    // i * 7 + 1 is cut to a byte, so values wrap and vary across all 300 bytes.
    for (int i = 0; i < 300; ++i)
        bytes.push_back(static_cast<char>(i * 7 + 1));
    test_support::write_file(file, bytes);
    start_with({{"EPDSIM_FLASH_PART", "w25q16jv"}, {"EPDSIM_FLASH_SFDP", file}});
    const std::vector<std::uint8_t> whole = sfdp(0, 300);
    EXPECT_EQ(std::string(whole.begin(), whole.end()), bytes);
    // Bytes 296 to 303: the last four of the file, then four 0xFF past its end.
    const std::vector<std::uint8_t> across_the_end = sfdp(296, 8);
    EXPECT_EQ(std::string(across_the_end.begin(), across_the_end.begin() + 4), bytes.substr(296));
    EXPECT_EQ(std::vector<std::uint8_t>(across_the_end.begin() + 4, across_the_end.end()),
              std::vector<std::uint8_t>(4, 0xFF));
    // An address in the parameter space is not one in the array: no wrap at
    // the image's end.
    EXPECT_EQ(sfdp(0x200000 + 4, 4), std::vector<std::uint8_t>(4, 0xFF));
}

TEST_F(sim_flash_part, a_parameter_file_that_cannot_be_answered_is_refused_at_start_up)
{
    test_support::temp_dir dir;
    test_support::write_file(dir.file("empty.bin"), "");
    // 0x10001 is one byte over the 64 KiB limit; whole.bin below is exactly the limit and
    // accepted.
    test_support::write_file(dir.file("large.bin"), std::string(0x10001, '\xff'));
    test_support::write_file(dir.file("whole.bin"), std::string(0x10000, '\xff'));
    const struct {
        const char *file;
        const char *message;
    } CASES[] = {
        {"missing.bin", "^sim: EPDSIM_FLASH_SFDP=[^\n]*/missing.bin cannot be read: No such file or directory\n$"},
        {"", "^sim: EPDSIM_FLASH_SFDP=[^\n]*/ cannot be read\n$"},
        {"empty.bin", "^sim: EPDSIM_FLASH_SFDP=[^\n]*/empty.bin holds no bytes: the parameters of a part are 1 byte "
                      "to 64 KiB\n$"},
        {"large.bin", "^sim: EPDSIM_FLASH_SFDP=[^\n]*/large.bin holds more than 64 KiB: the parameters of a part are "
                      "1 byte to 64 KiB\n$"},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.file);
        // Each case refuses in a death-test child, so the configuration is built anew per file.
        setenv("EPDSIM_FLASH_SFDP", dir.file(c.file).c_str(), 1);
        EXPECT_EXIT(sim::config_from_env(), ::testing::ExitedWithCode(sim::VIOLATION_STATUS), c.message);
    }
    setenv("EPDSIM_FLASH_SFDP", dir.file("whole.bin").c_str(), 1);
    // Exactly 64 KiB is read whole.
    EXPECT_EQ(sim::config_from_env().flash_sfdp.size(), 0x10000u);
}

// The manual page lists the parts in the EPDSIM_FLASH_PART entry, between
// its .RS and .RE, a ".TP" and ".B name" each: exactly the table's.
TEST(flash_part_page, lists_every_part_of_the_table)
{
    const std::string page = test_support::read_file(EPDTOOL_SIM_PAGE);
    // The entry starts where a .TP line is followed by .B EPDSIM_FLASH_PART.
    const std::size_t entry = page.find("\n.TP\n.B EPDSIM_FLASH_PART\n");
    ASSERT_NE(entry, std::string::npos) << "the page has no EPDSIM_FLASH_PART entry";
    // .RS and .RE are searched from the entry on, and must enclose the list in that order.
    const std::size_t start = page.find("\n.RS\n", entry);
    const std::size_t end = page.find("\n.RE\n", entry);
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos && start < end) << "the entry has no list";
    const std::string list = page.substr(start, end - start);
    std::set<std::string> listed;
    // Captures the name after each ".B" up to a space or line end.
    const std::regex item("\n\\.TP\n\\.B ([^\n ]+)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it)
        listed.insert(std::regex_replace((*it)[1].str(), std::regex("\\\\-"), "-"));
    std::set<std::string> table;
    for (const sim::flash_part &part : sim::flash_parts())
        table.insert(part.name);
    // Set equality: every part of the table is listed and nothing else is.
    EXPECT_EQ(listed, table);
}

} // namespace
