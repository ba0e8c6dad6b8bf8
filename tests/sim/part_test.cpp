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

namespace {

using id = std::array<std::uint8_t, 3>;

const char *const VARIABLES[] = {"EPDSIM_FLASH", "EPDSIM_FLASH_PART", "EPDSIM_FLASH_SIZE", "EPDSIM_FLASH_ID"};

class sim_flash_part : public sim_fixture {
protected:
    void SetUp() override
    {
        _environment.emplace(VARIABLES);
        setenv("EPDSIM_FLASH", "", 1);  // in memory
    }
    void TearDown() override
    {
        _environment.reset();
        start();
    }
    // The board as the variables `env` make it, brought up.
    void start_with(const std::map<std::string, std::string> &env)
    {
        for (const auto &[name, value] : env)
            setenv(name.c_str(), value.c_str(), 1);
        start_ready(sim::config_from_env());
        for (const auto &[name, value] : env)
            unsetenv(name.c_str());
        setenv("EPDSIM_FLASH", "", 1);
    }
    void expect_part(std::uint8_t signature, id identification, std::size_t size)
    {
        EXPECT_EQ(bus().signature(), signature);
        EXPECT_EQ(bus().identification(), identification);
        EXPECT_EQ(sim::flash().size(), size);
    }

private:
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
const part_answers PARTS[] = {
    {"m25p", 0x14, {0x20, 0x20, 0x14}, 1u << 20},
    {"m25p80", 0x13, {0x20, 0x20, 0x14}, 1u << 20},
    {"m25p128", 0x17, {0x20, 0x20, 0x18}, 16u << 20},
    {"s25fl004a", 0x12, {0x01, 0x02, 0x12}, 512u << 10},
    {"s25fl016a", 0x14, {0x01, 0x02, 0x14}, 2u << 20},
};

TEST_F(sim_flash_part, each_answers_as_the_real_part_at_its_size)
{
    std::set<std::string> table;
    for (const sim::flash_part &part : sim::flash_parts())
        table.insert(part.name);
    std::set<std::string> expected;
    for (const part_answers &p : PARTS)
        expected.insert(p.name);
    EXPECT_EQ(table, expected);
    EXPECT_STREQ(sim::flash_parts().front().name, PARTS[0].name) << "the default part comes first";
    for (const part_answers &p : PARTS) {
        SCOPED_TRACE(p.name);
        start_with({{"EPDSIM_FLASH_PART", p.name}});
        expect_part(p.signature, p.identification, p.size);
    }
    SCOPED_TRACE("no part named");
    start_with({});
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
    test_support::write_file(image, std::string(1u << 20, '\xff'));
    setenv("EPDSIM_FLASH", image.c_str(), 1);
    setenv("EPDSIM_FLASH_PART", "m25p80", 1);
    EXPECT_EQ(sim::config_from_env().flash_size, 1u << 20);
    setenv("EPDSIM_FLASH_PART", "s25fl016a", 1);
    EXPECT_EXIT(sim::config_from_env(), ::testing::ExitedWithCode(sim::VIOLATION_STATUS),
                "^sim: EPDSIM_FLASH_PART=s25fl016a holds 2097152 bytes but the flash image [^\n]*/flash.bin holds "
                "1048576 bytes\n$");
    // The size variable overrides the part's size, and is held against the image itself.
    setenv("EPDSIM_FLASH_SIZE", "0x100000", 1);
    EXPECT_EQ(sim::config_from_env().flash_size, 1u << 20);
}

// The manual page lists the parts in the EPDSIM_FLASH_PART entry, between
// its .RS and .RE, a ".TP" and ".B name" each: exactly the table's.
TEST(flash_part_page, lists_every_part_of_the_table)
{
    const std::string page = test_support::read_file(EPDTOOL_SIM_PAGE);
    const std::size_t entry = page.find("\n.TP\n.B EPDSIM_FLASH_PART\n");
    ASSERT_NE(entry, std::string::npos) << "the page has no EPDSIM_FLASH_PART entry";
    const std::size_t start = page.find("\n.RS\n", entry);
    const std::size_t end = page.find("\n.RE\n", entry);
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos && start < end) << "the entry has no list";
    const std::string list = page.substr(start, end - start);
    std::set<std::string> listed;
    const std::regex item("\n\\.TP\n\\.B ([^\n ]+)");
    for (auto it = std::sregex_iterator(list.begin(), list.end(), item); it != std::sregex_iterator(); ++it)
        listed.insert(std::regex_replace((*it)[1].str(), std::regex("\\\\-"), "-"));
    std::set<std::string> table;
    for (const sim::flash_part &part : sim::flash_parts())
        table.insert(part.name);
    EXPECT_EQ(listed, table);
}

} // namespace
