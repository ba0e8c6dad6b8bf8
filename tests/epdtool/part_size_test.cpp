// A range is bounded by the size of the part the flash identifies itself
// as: on a smaller part a range past its end would wrap around and land on
// the controller's first sectors.  An identification that cannot be trusted
// leaves only the 24-bit bound.
#include <gtest/gtest.h>

#include "byte_diff.h"
#include "e2e_support.h"
#include "flash_part.h"

#include <bit>

namespace {

using e2e::bytes;

struct part {
    const char *name;
    std::uint32_t size;     // of the image
    const char *flash_id;   // EPDSIM_FLASH_ID, or "" for the part's own
    bool trusted;
};

const part PARTS[] = {
    {"64KiB", 64u << 10, "", true},
    {"1MiB", 1u << 20, "", true},
    {"16MiB", 16u << 20, "", true},
    {"1MiB_unidentified", 1u << 20, "0xffffff", false},
};

// Ranges relative to the end of the part.
struct range {
    const char *name;
    std::int64_t from_end;  // address = size - from_end
    int count;
};

const range RANGES[] = {
    {"inside", 0x8000, 16},
    {"ending_at_the_end", 16, 16},
    {"one_byte_past", 16, 17},
    {"wrapping_onto_sector_0", 0, 16},
};

std::string hex(std::int64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<long long>(value));
    return text;
}

TEST(part_size, bounds_read_and_write)
{
    for (const part &p : PARTS) {
        for (const range &r : RANGES) {
            for (const char *mode : {"read", "write"}) {
                const std::string what = std::string(mode) + " " + r.name + " on " + p.name;
                const std::int64_t address = p.size - r.from_end;
                const std::int64_t end = address + r.count;
                const bool past_24_bits = end > 0x1000000;
                const bool refused = past_24_bits || (p.trusted && end > p.size);

                e2e::sim_device device;
                const bytes before = e2e::sim_device::pattern(p.size);
                device.write_image(before);
                const std::string data(static_cast<std::size_t>(r.count), '\x5a');
                test_support::write_file(device.file("in.bin"), data);
                e2e::sim_options options;
                options.flash_id = p.flash_id;
                const std::string file = device.file(std::string(mode) == "read" ? "out.bin" : "in.bin");
                const auto result = device.run({mode, hex(address), std::to_string(r.count), file}, options);

                if (refused) {
                    EXPECT_EQ(result.status, 1) << what;
                    EXPECT_NE(result.err.find("!!! ERROR: invalid range (address="), std::string::npos)
                        << what << "\n" << result.err;
                    EXPECT_TRUE(test_support::same_bytes(device.read_image(), before)) << what;
                    if (std::string(mode) == "read") {
                        EXPECT_FALSE(test_support::file_exists(file)) << what;
                    }
                    if (!past_24_bits) {
                        EXPECT_TRUE(result.out.ends_with("... ending sfm access\n")) << what << "\n" << result.out;
                    }
                    continue;
                }
                ASSERT_EQ(result.status, 0) << what << "\n" << result.err;
                // Inside the part, or (untrusted) wrapped around as the part does.
                const bytes after = device.read_image();
                bytes wanted = before;
                std::string dumped;
                for (int i = 0; i < r.count; ++i) {
                    const std::size_t at = static_cast<std::size_t>(address + i) & (p.size - 1);
                    dumped.push_back(static_cast<char>(before[at]));
                    wanted[at] = static_cast<std::uint8_t>(data[static_cast<std::size_t>(i)]);
                }
                if (std::string(mode) == "read") {
                    EXPECT_EQ(test_support::read_file(file), dumped) << what;
                    wanted = before;
                }
                EXPECT_TRUE(test_support::same_bytes(after, wanted)) << what;
            }
        }
    }
}

TEST(part_size, refusal_names_the_range_and_the_part)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern());
    test_support::write_file(device.file("in.bin"), std::string(16, 'x'));
    const auto result = device.run({"write", "0x300000", "16", "in.bin"});  // 0x30000 was meant

    const std::string program = EPDTOOL_SIM;
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, program + ": [" + program +
                              "] !!! ERROR: invalid range (address=0x300000, byte_count=16): address + byte_count "
                              "must be at most 0x100000, the size of this flash (identification 0x202014)\n");
    EXPECT_TRUE(result.out.ends_with("... starting sfm access\n... sfm esig=0x14\n... flash M25P80, 1 MiB (0x202014)\n... ending sfm access\n"))
        << result.out;
}

TEST(part_size, bounds_the_maker_sector_of_each_product)
{
    for (const part &p : PARTS) {
        for (const e2e::product_case &product : e2e::PRODUCTS) {
            for (const char *mode : {"wipe_zel_data", "wipe_zel_sector"}) {
                const std::string what = std::string(mode) + " of " + product.name + " on " + p.name;
                const bool refused = p.trusted && product.sector + 0x10000 > p.size;
                e2e::sim_device device;
                const bytes before = e2e::sim_device::pattern(p.size);
                device.write_image(before);
                e2e::sim_options options;
                options.product = product.code;
                options.flash_id = p.flash_id;
                const auto result = device.run({mode}, options);

                if (!refused) {
                    EXPECT_EQ(result.status, 0) << what << "\n" << result.err;
                    continue;
                }
                const std::string program = EPDTOOL_SIM;
                char message[200];
                std::snprintf(message, sizeof message,
                              "] !!! ERROR: the maker data sector (0x%06x) lies past the end of this flash "
                              "(0x%x bytes, identification 0x2020%02x)\n",
                              product.sector, p.size, static_cast<unsigned>(std::countr_zero(p.size)));
                EXPECT_EQ(result.status, 1) << what;
                EXPECT_EQ(result.err, program + ": [" + program + message) << what;
                EXPECT_TRUE(test_support::same_bytes(device.read_image(), before)) << what;
                EXPECT_EQ(result.out.find("... erasing"), std::string::npos) << what;
            }
        }
    }
}

// Each known encoding of the capacity, and what is not trusted.
TEST(part_size, the_identification_gives_the_size_by_its_encoding)
{
    struct id_case {
        flash_identification id;
        std::int64_t size;  // 0: unknown
    };
    const id_case CASES[] = {
        {{0x20, 0x20, 0x10}, 64 << 10},   // 2^code bytes
        {{0x20, 0x20, 0x14}, 1 << 20},
        {{0xEF, 0x40, 0x18}, 16 << 20},
        {{0x01, 0x20, 0x18}, 16 << 20},   // a later Spansion part: 2^code too
        {{0x01, 0x02, 0x12}, 512 << 10},  // older Spansion parts: megabit codes
        {{0x01, 0x02, 0x13}, 1 << 20},
        {{0x01, 0x02, 0x14}, 2 << 20},
        {{0x01, 0x02, 0x17}, 16 << 20},
        {{0x01, 0x02, 0x18}, 0},          // past the 24-bit space
        {{0x20, 0x20, 0x0F}, 0},          // smaller than a sector
        {{0x20, 0x20, 0x19}, 0},          // past the 24-bit space
        {{0xFF, 0x20, 0x14}, 0},          // a line nobody drives
        {{0x00, 0x20, 0x14}, 0},
        {{0xFF, 0xFF, 0xFF}, 0},
    };
    for (const id_case &c : CASES) {
        EXPECT_EQ(flash_part_size(c.id), c.size) << std::hex << flash_identification_code(c.id);
    }
}

// The megabit rule of the older Spansion parts, end to end: a 512 KiB part
// takes a read up to its end and the Mirel maker sector.
TEST(part_size, an_older_spansion_part_is_taken_at_its_real_size)
{
    e2e::sim_device device;
    device.write_image(e2e::sim_device::pattern(512u << 10));
    e2e::sim_options options;
    options.flash_id = "0x010212";
    options.product = 0x4D;
    const auto read = device.run({"read", "0x70000", "0x10000", "out.bin"}, options);
    EXPECT_EQ(read.status, 0) << read.err;
    const auto wipe = device.run({"wipe_zel_sector"}, options);
    EXPECT_EQ(wipe.status, 0) << wipe.err;
}

} // namespace
