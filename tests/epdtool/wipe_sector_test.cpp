// The "wipe_zel_sector" mode end to end, exact output and flash image; both
// wipe modes with a product they do not know.
#include <gtest/gtest.h>

#include "byte_diff.h"
#include "e2e_support.h"

namespace {

using e2e::product_case;

class wipe_sector : public ::testing::TestWithParam<product_case> {};

TEST_P(wipe_sector, erases_the_maker_sector_of_the_detected_product_and_nothing_else)
{
    const product_case &p = GetParam();
    e2e::sim_device device;
    const auto before = e2e::sim_device::pattern();
    device.write_image(before);

    e2e::sim_options options;
    options.product = p.code;
    const auto result = device.run({"wipe_zel_sector"}, options);

    char work[256];
    std::snprintf(work, sizeof work,
                  "... product detected: %s\n"
                  "... flash M25P80, 1 MiB (0x202014)\n"
                  "... erasing (addr=0x%06x, size=65536)\n"
                  "... erasing sector (0x%06x)\n"
                  "... erase complete....\n",
                  p.name, p.sector, p.sector);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, e2e::preamble(p.code) + work);

    EXPECT_TRUE(test_support::same_bytes(device.read_image(), e2e::filled(before, p.sector, 0x10000, 0xFF)));
}

INSTANTIATE_TEST_SUITE_P(products, wipe_sector, ::testing::ValuesIn(e2e::PRODUCTS),
                         [](const auto &test) { return std::string(test.param.name); });

// Both wipe modes refuse a product they do not know after the bring-up,
// before any flash access.
struct unknown_product_case {
    const char *mode;
    std::uint16_t product;
    friend void PrintTo(const unknown_product_case &c, std::ostream *os) { *os << c.mode; }
};

class unknown_product : public ::testing::TestWithParam<unknown_product_case> {};

TEST_P(unknown_product, is_refused_after_the_bring_up_with_the_flash_untouched)
{
    const unknown_product_case &c = GetParam();
    e2e::sim_device device;
    const auto before = e2e::sim_device::pattern();
    device.write_image(before);
    e2e::sim_options options;
    options.product = c.product;
    const auto result = device.run({c.mode}, options);

    char refusal[64];
    std::snprintf(refusal, sizeof refusal, "] !!! ERROR: invalid EPC product code (0x%02x) : ABORTING\n", c.product);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, e2e::preamble(c.product) + "[" + EPDTOOL_SIM + refusal);
    EXPECT_TRUE(test_support::same_bytes(device.read_image(), before));
}

INSTANTIATE_TEST_SUITE_P(modes, unknown_product,
                         ::testing::Values(unknown_product_case{"wipe_zel_data", 0x00},
                                           unknown_product_case{"wipe_zel_sector", 0x12}),
                         [](const auto &test) { return std::string(test.param.mode); });

// The read-back after a wipe covers the sector to its last byte: a maker
// sector blank but for its last byte, where the flash fails to change that
// byte alone, must end in the read-back report naming it.
TEST(wipe_read_back, reaches_the_last_byte_of_the_maker_sector)
{
    struct last_byte_case {
        const char *mode;
        const char *faults;
        const char *report;  // after the step
    };
    const last_byte_case CASES[] = {
        // No erase: the last byte keeps its 0x00.
        {"wipe_zel_sector", "flash-no-erase",
         "] !!! ERROR: the maker data sector does not read back as erased: 0x07ffff holds 0x00, not 0xff\n"},
        // Stuck at 1: the 0x00 kept there is not programmed back.
        {"wipe_zel_data", "flash-stuck=0x7ffff",
         "] !!! ERROR: the maker data sector does not read back as cleaned: 0x07ffff holds 0xff, not 0x00\n"},
    };
    for (const last_byte_case &c : CASES) {
        SCOPED_TRACE(c.mode);
        e2e::sim_device device;
        auto image = e2e::filled(e2e::sim_device::pattern(), 0x70000, 0x10000, 0xFF);
        image[0x7ffff] = 0x00;
        device.write_image(image);
        e2e::sim_options options;
        options.faults = c.faults;
        const auto result = device.run({c.mode}, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.ends_with(c.report)) << result.err;
    }
}

TEST(sim_runs, are_reproducible_to_the_byte)
{
    e2e::sim_device first, second;
    first.write_image(e2e::sim_device::pattern());
    second.write_image(e2e::sim_device::pattern());
    const auto a = first.run({"wipe_zel_sector"});
    const auto b = second.run({"wipe_zel_sector"});
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.err, b.err);
    EXPECT_TRUE(test_support::same_bytes(first.read_image(), second.read_image()));
}

} // namespace
