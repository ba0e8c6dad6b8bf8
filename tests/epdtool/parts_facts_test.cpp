// Every identification of the datasheets' facts (tests/data/flash-parts.tsv,
// read here on its own, not through the driver's table) given to the model
// with an image of the part's size: a read of the part's last 16 bytes is
// taken, a read of the 16 bytes past its end is refused before the flash is
// read, so that it cannot wrap onto sector 0.  Where several parts answer
// one identification the smallest bounds it; a part above 16 MiB is bounded
// by the 24-bit addresses.
#include <gtest/gtest.h>

#include "run_program.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::int64_t ADDRESS_SPACE = 0x1000000;
constexpr std::int64_t SMALLEST_IMAGE = 0x10000;
constexpr int SHARDS = 8;

struct facts_part {
    std::uint32_t identification;
    std::int64_t size;  // the smallest of the parts that answer it
    std::string names;
};

std::vector<facts_part> facts_parts()
{
    std::ifstream in(FLASH_PARTS_TSV);
    std::string line;
    std::getline(in, line);  // the column names
    std::map<std::uint32_t, facts_part> by_id;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream s(line);
        for (std::string field; std::getline(s, field, '\t');)
            fields.push_back(field);
        if (fields.size() != 5) {
            ADD_FAILURE() << "a facts line without its five fields: " << line;
            continue;
        }
        const auto id = static_cast<std::uint32_t>(std::stoul(fields[2], nullptr, 16));
        const std::int64_t size = std::stoll(fields[3]);
        auto [it, added] = by_id.try_emplace(id, facts_part{id, size, fields[1]});
        if (!added) {
            it->second.size = std::min(it->second.size, size);
            it->second.names += ", " + fields[1];
        }
    }
    std::vector<facts_part> parts;
    for (const auto &[id, part] : by_id)
        parts.push_back(part);
    return parts;
}

std::string hex(std::int64_t value, int digits = 1)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<long long>(value));
    return text;
}

// The image the model holds for a part: a power of two from 64 KiB to 16 MiB.
std::int64_t image_size(std::int64_t part_size)
{
    std::int64_t size = SMALLEST_IMAGE;
    while (size < part_size && size < ADDRESS_SPACE)
        size *= 2;
    return size;
}

class facts_file : public ::testing::TestWithParam<int> {};

TEST_P(facts_file, each_identification_bounds_a_read_at_its_part_end)
{
    const std::vector<facts_part> parts = facts_parts();
    ASSERT_FALSE(parts.empty());
    test_support::temp_dir dir;
    std::int64_t current_image = 0;
    const std::string image = dir.file("flash.bin");
    for (std::size_t i = static_cast<std::size_t>(GetParam()); i < parts.size(); i += SHARDS) {
        const facts_part &part = parts[i];
        const std::int64_t size = image_size(part.size);
        if (size != current_image) {
            test_support::write_file(image, "");
            ASSERT_EQ(::truncate(image.c_str(), size), 0);
            current_image = size;
        }
        const std::int64_t end = std::min(part.size, ADDRESS_SPACE);
        test_support::run_options options;
        options.cwd = dir.path();
        options.env = {{"EPDSIM_FLASH", image},
                       {"EPDSIM_FLASH_ID", hex(part.identification, 6)},
                       {"EPDSIM_FLASH_SIZE", hex(size)}};
        options.unset_env = {"EPDSIM_FLASH_PART", "EPDSIM_FLASH_SFDP", "EPDSIM_FAULTS", "EPDSIM_BUSY",
                             "EPDSIM_TRACE", "EPDSIM_VCD", "EPDSIM_REPORT", "EPDSIM_WINDOW", "EPDSIM_REALTIME",
                             "EPDSIM_TRACE_EVENTS", "EPDSIM_PRODUCT"};
        const std::string what = hex(part.identification, 6) + " (" + part.names + ", " +
                                 std::to_string(part.size) + " bytes)";
        ::unlink(dir.file("last.bin").c_str());
        ::unlink(dir.file("past.bin").c_str());
        const auto last = test_support::run(EPDTOOL_SIM, {"read", hex(end - 16), "16", "last.bin"}, options);
        EXPECT_EQ(last.status, 0) << what << ": its last 16 bytes\n" << last.err;
        if (last.status == 0) {
            EXPECT_EQ(test_support::read_file(dir.file("last.bin")), std::string(16, '\0')) << what;
        }
        const auto past = test_support::run(EPDTOOL_SIM, {"read", hex(end), "16", "past.bin"}, options);
        EXPECT_EQ(past.status, 1) << what << ": the 16 bytes past its end\n" << past.out;
        // Past 16 MiB the command line refuses it, with the address in decimal.
        const std::string address = end == ADDRESS_SPACE ? std::to_string(end) : hex(end, 6);
        EXPECT_NE(past.err.find("!!! ERROR: invalid range (address=" + address + ", byte_count=16)"),
                  std::string::npos)
            << what << "\n" << past.err;
        EXPECT_EQ(past.out.find("... reading the serial flash memory"), std::string::npos) << what;
        EXPECT_FALSE(test_support::file_exists(dir.file("past.bin"))) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(shard, facts_file, ::testing::Range(0, SHARDS));

} // namespace
