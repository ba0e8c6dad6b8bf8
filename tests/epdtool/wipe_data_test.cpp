// Cleaning the maker data sector: in-process on a prepared sector, and the
// whole "wipe_zel_data" run for both products.
#include <gtest/gtest.h>

#include <cstring>

#include "byte_diff.h"
#include "e2e_support.h"
#include "flash_wipe.h"
#include "maker_record.h"
#include "sim_fixture.h"

namespace {

using bytes = std::vector<std::uint8_t>;
// The sector the in-process test wipes. It sits on a 64 KiB boundary, unlike the refused start
// 0x30001 below.
constexpr std::uint32_t SECTOR = 0x70000;

// A record as unitrec writes it, with its own SKU and serial number.
bytes record_with(const char *sku, const char *serial)
{
    // Starts from the default record and replaces only the two texts, so each block's record
    // differs from the others but keeps every other entry.
    MakerRecord record = nvramData;
    put_text(*find_entry(record, "SKU"), sku);
    put_text(*find_entry(record, "SERIAL_NUMBER"), serial);
    // The record's bytes as laid out in memory, sizeof record long, copied into the sector
    // unchanged.
    const auto *raw = reinterpret_cast<const std::uint8_t *>(&record);
    return bytes(raw, raw + sizeof record);
}

// Eight blocks: erased, two records, a block whose second byte alone is not
// 0xFF, a record with extra data after byte 1024, erased, noise, erased.
bytes prepared_sector()
{
    // All 0xFF, the erased state: blocks 0, 5 and 7 stay so and are the only ones expected to be
    // skipped.
    bytes sector(65536, 0xFF);
    auto put = [&](int block, const bytes &b) { std::copy(b.begin(), b.end(), sector.begin() + block * 8192); };
    put(1, record_with("270-0000001-AAA", "SN0001"));
    put(2, record_with("270-0000002-BBB", "SN0002"));
    // Only byte 1 breaks the erased pattern, yet the block counts as used, because both of the
    // first two bytes must be 0xFF to skip it; byte 500 lies inside the area that gets cleared.
    sector[3 * 8192 + 1] = 0x00;
    sector[3 * 8192 + 500] = 0x77;
    bytes extra = record_with("X", "Y");
    // The block past the record is filled with 0xA5, and the part from byte 1024 on must come
    // through unchanged.
    extra.resize(8192, 0xA5);
    put(4, extra);
    // Noise with no record in it; its first two bytes are 1 and 14 (i = 0 and 1), so block 6 still
    // counts as used and is cleaned.
    for (int i = 0; i < 8192; ++i)
        sector[6 * 8192 + i] = static_cast<std::uint8_t>(i * 13 + 1);
    return sector;
}

// What the wipe must make of a sector.
bytes cleaned(bytes sector)
{
    // A block with 0xFF in both of its first two bytes is left alone. Any other block gets "42" in
    // bytes 4 and 5 and zeros in bytes 6 to 1023, while bytes 0 to 3 and 1024 on keep their
    // values.
    for (int block = 0; block < 8; ++block) {
        auto *b = sector.data() + block * 8192;
        if (b[0] == 0xFF && b[1] == 0xFF)
            continue;
        b[4] = '4';
        b[5] = '2';
        std::memset(b + 6, 0, 1024 - 6);
    }
    return sector;
}

class wipe_data : public driver_fixture {};

TEST_F(wipe_data, cleans_the_free_area_of_used_blocks_only)
{
    auto flash = sim::flash();
    // Flash outside the sector is set to 0x3C, so a stray read-modify-write beyond the 64 KiB
    // range shows in the two all_of checks below.
    std::fill(flash.begin(), flash.end(), 0x3C);
    const bytes sector = prepared_sector();
    std::copy(sector.begin(), sector.end(), flash.begin() + SECTOR);

    // Flash access is opened before the wipe, which then runs on the fixture's session.
    start_flash_access();
    // The wipe logs each block on stdout; the capture lets the block list and the final write be
    // checked.
    testing::internal::CaptureStdout();
    bs_sfm_wipe_maker_data(session(), SECTOR, 65536);
    const std::string out = testing::internal::GetCapturedStdout();

    const bytes after(flash.begin() + SECTOR, flash.begin() + SECTOR + 65536);
    EXPECT_EQ(after, cleaned(sector));
    // The records keep their entries: bytes from 1024 on are as before.
    EXPECT_EQ(std::memcmp(after.data() + 8192 + 1024, sector.data() + 8192 + 1024, 8192 - 1024), 0);
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + SECTOR, [](auto b) { return b == 0x3C; }));
    EXPECT_TRUE(std::all_of(flash.begin() + SECTOR + 65536, flash.end(), [](auto b) { return b == 0x3C; }));

    // Block 3 is cleaned although its byte 0 is 0xFF, and so is block 6 with only noise in it; the
    // single write of the whole 64 KiB comes after the block list.
    EXPECT_NE(out.find("... skipping block 0 (offset 0x000000)\n"
                       "... cleaning block 1 (offset 0x002000)\n"
                       "... cleaning block 2 (offset 0x004000)\n"
                       "... cleaning block 3 (offset 0x006000)\n"
                       "... cleaning block 4 (offset 0x008000)\n"
                       "... skipping block 5 (offset 0x00a000)\n"
                       "... cleaning block 6 (offset 0x00c000)\n"
                       "... skipping block 7 (offset 0x00e000)\n"
                       "... writing addr 0x070000, size 65536\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(out.ends_with("... wiping the ZEL area of flash memory --- done\n"));
    EXPECT_EQ(sim::stats().flash_commands[0x04], 1u);  // writes disabled at the end
}

TEST_F(wipe_data, a_range_crossing_the_sector_boundary_is_refused_untouched)
{
    start_flash_access();
    testing::internal::CaptureStdout();
    // The start is one byte past a sector boundary, so the 64 KiB range reaches into the next
    // sector.
    const bool wiped = bs_sfm_wipe_maker_data(session(), 0x30001, 65536);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(wiped);  // the mode then ends with status 1

    EXPECT_EQ(out, "... wiping the ZEL area of flash memory (address=0x030001, size=65536)\n"
                   "... wiping ABORTED.  Addr 0x030001 not at start of sector\n");
    EXPECT_TRUE(flash_frames().empty());  // nothing read, erased, programmed or disabled
}

using e2e::product_case;

class wipe_data_run : public ::testing::TestWithParam<product_case> {};

TEST_P(wipe_data_run, prints_every_step_and_cleans_the_product_sector)
{
    // Runs once per product, with the prepared sector at that product's own address inside the
    // pattern image.
    const product_case &p = GetParam();
    e2e::sim_device device;
    auto image = e2e::sim_device::pattern();
    const bytes sector = prepared_sector();
    std::copy(sector.begin(), sector.end(), image.begin() + p.sector);
    device.write_image(image);
    e2e::sim_options options;
    options.product = p.code;
    const auto result = device.run({"wipe_zel_data"}, options);

    // Each product's sector address appears in several log lines, and formatting them from
    // p.sector keeps the expected text in step with the product.
    std::string expected = e2e::preamble(p.code);
    char line[512];
    std::snprintf(line, sizeof line,
                  "... product detected: %s\n"
                  "... starting sfm access\n"
                  "... sfm esig=0x14\n"
                  "... flash M25P80, 1 MiB (0x202014)\n"
                  "... wiping the ZEL area of flash memory (address=0x%06x, size=65536)\n"
                  "... reading (addr=0x%06x, size=65536)\n",
                  p.name, p.sector, p.sector);
    expected += line;
    std::snprintf(line, sizeof line,
                  "... reading the serial flash memory (address=0x%06x, size=65536)\n"
                  "... reading the serial flash memory --- done\n"
                  "... erasing (addr=0x%06x)\n"
                  "... erasing sector (0x%06x)\n",
                  p.sector, p.sector, p.sector);
    expected += line;
    for (int block = 0; block < 8; ++block) {
        // The same two-byte rule as cleaned, so blocks 0, 5 and 7 read as skipped and the rest as
        // cleaning.
        const bool used = !(sector[block * 8192] == 0xFF && sector[block * 8192 + 1] == 0xFF);
        std::snprintf(line, sizeof line, "... %s block %d (offset 0x%06x)\n", used ? "cleaning" : "skipping",
                      block, block * 8192);
        expected += line;
    }
    std::snprintf(line, sizeof line,
                  "... writing addr 0x%06x, size 65536\n"
                  "... programming sector (0x%06x)\n",
                  p.sector, p.sector);
    expected += line;
    expected += "... wiping the ZEL area of flash memory --- done\n"
                "... ending sfm access\n";

    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, expected);
    auto wanted = image;
    const bytes clean = cleaned(sector);
    std::copy(clean.begin(), clean.end(), wanted.begin() + p.sector);
    // The whole image is compared, so a write outside the product's sector fails here too.
    EXPECT_TRUE(test_support::same_bytes(device.read_image(), wanted));
}

// Each test takes its product's name.
INSTANTIATE_TEST_SUITE_P(products, wipe_data_run, ::testing::ValuesIn(e2e::PRODUCTS),
                         [](const auto &test) { return std::string(test.param.name); });

} // namespace
