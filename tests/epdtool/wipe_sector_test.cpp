// The "wipe_zel_sector" mode end to end: exact output and the flash image.
#include <gtest/gtest.h>

#include "e2e_support.h"

namespace {

struct product_case {
    std::uint16_t code;
    const char *name;
    std::uint32_t sector;
    friend void PrintTo(const product_case &c, std::ostream *os) { *os << c.name; }
};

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
                  "... erasing (addr=0x%06x, size=65536)\n"
                  "... erasing sector (0x%06x)\n"
                  "... erase complete....\n",
                  p.name, p.sector, p.sector);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, e2e::preamble(p.code) + work);

    const auto after = device.read_image();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        const bool in_sector = i >= p.sector && i < p.sector + 0x10000;
        ASSERT_EQ(after[i], in_sector ? 0xFF : before[i]) << "offset " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(products, wipe_sector,
                         ::testing::Values(product_case{0x47, "Tarn2", 0x30000},
                                           product_case{0x4D, "Mirel", 0x70000}),
                         [](const auto &test) { return std::string(test.param.name); });

TEST(wipe_sector_unknown_product, is_refused_after_the_bring_up_with_the_flash_untouched)
{
    e2e::sim_device device;
    const auto before = e2e::sim_device::pattern();
    device.write_image(before);
    e2e::sim_options options;
    options.product = 0x12;
    const auto result = device.run({"wipe_zel_sector"}, options);

    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, e2e::preamble(0x12) + "[" + EPDTOOL_SIM +
                              "] !!! ERROR: invalid EPC product code (0x12) : ABORTING\n");
    EXPECT_EQ(device.read_image(), before);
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
    EXPECT_EQ(first.read_image(), second.read_image());
}

} // namespace
