/*
 * Exercises the simulated SPI flash through host_bus and the model's flash view. Page program only
 * clears bits and wraps inside its 256-byte page, sector erase sets one 64 KiB sector to 0xFF, and
 * the status byte's WIP (bit 0) and WEL (bit 1) follow the configured busy count or device time.
 * Reads wrap at the chip size, the signature byte is log2 of the size, and flash frames are
 * recorded as events. The image fixture checks when the backing file is created, that an existing
 * file sets the size, and what a power-loss fault leaves in it.
 */
#include "sim_fixture.h"

#include "run_program.h"

#include <algorithm>
#include <numeric>
#include <string>

using namespace sim_test;

namespace {

class sim_flash : public sim_fixture {};

// Byte i is seed + 7i modulo 256; 7 is odd, so any 256 consecutive bytes take every value exactly
// once.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed)
{
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<std::uint8_t>(seed + i * 7);
    return data;
}

TEST_F(sim_flash, program_only_clears_bits_and_wraps_inside_its_page)
{
    start_ready();
    host_bus &b = bus();
    std::vector<std::uint8_t> data = pattern(32, 0x11);
    // 0x0201F0 is 16 bytes before the end of the page 0x020100..0x0201FF, so bytes 16..31 wrap to
    // 0x020100 instead of running into 0x020200.
    b.program(0x0201F0, data);

    auto flash = sim::flash();
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 16, flash.begin() + 0x0201F0));
    EXPECT_TRUE(std::equal(data.begin() + 16, data.end(), flash.begin() + 0x020100));
    // Just past the wrapped bytes and the start of the next page stay erased.
    EXPECT_EQ(flash[0x020110], 0xFF);
    EXPECT_EQ(flash[0x020200], 0xFF);
    EXPECT_EQ(b.read(0x0201F0, 16), std::vector<std::uint8_t>(data.begin(), data.begin() + 16));

    // Clearing more bits of a programmed byte needs no erase.
    const std::uint8_t lower[] = {0x30};
    flash[0x020300] = 0xF0;
    b.program(0x020300, lower);
    EXPECT_EQ(flash[0x020300], 0x30);
    // 32 bytes plus 1, in two page-program (0x02) commands.
    EXPECT_EQ(sim::stats().flash_bytes_programmed, 33u);
    EXPECT_EQ(sim::stats().flash_commands[0x02], 2u);
}

TEST_F(sim_flash, erase_sets_exactly_the_sector_holding_the_address)
{
    start_ready();
    auto flash = sim::flash();
    std::fill(flash.begin(), flash.end(), 0x00);
    // 0x012345 lies in the sector 0x010000..0x01FFFF; the bytes on either side of it stay 0x00.
    bus().erase(0x012345);
    EXPECT_EQ(flash[0x00FFFF], 0x00);
    EXPECT_EQ(flash[0x020000], 0x00);
    EXPECT_TRUE(std::all_of(flash.begin() + 0x010000, flash.begin() + 0x020000, [](std::uint8_t v) { return v == 0xFF; }));
}

TEST_F(sim_flash, write_enable_latch_and_busy_polls)
{
    sim::config cfg = test_config();
    // The erase will read as busy for three status polls.
    cfg.flash_busy = 3;
    start_ready(cfg);
    host_bus &b = bus();
    EXPECT_EQ(b.status(), 0x00);
    b.write_enable();
    // 0x02 is WEL alone.
    EXPECT_EQ(b.status(), 0x02);
    b.write_disable();
    EXPECT_EQ(b.status(), 0x00);

    b.write_enable();
    b.select();
    b.put(sim::flash_op::SECTOR_ERASE);
    // The READ opcode's value serves here only as the first address byte.
    b.put(sim::flash_op::READ);
    b.put(0x00);
    b.put(0x00);
    b.deselect();
    // 0x03 is WIP together with WEL.
    EXPECT_EQ(b.status(), 0x03);
    EXPECT_EQ(b.status(), 0x03);
    EXPECT_EQ(b.status(), 0x03);
    EXPECT_EQ(b.status(), 0x00);  // done: WIP and WEL both clear

    // Several status bytes in one frame are one poll.
    b.write_enable();
    b.select();
    b.put(sim::flash_op::SECTOR_ERASE);
    b.put(sim::flash_op::READ);
    b.put(0x00);
    b.put(0x00);
    b.deselect();
    b.select();
    b.put(sim::flash_op::READ_STATUS);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(b.get(), 0x03);
    b.deselect();
    // The frame above counted as one busy poll, so two more polls read busy and the third shows
    // done: three polls.
    EXPECT_EQ(b.wait_flash(), 3u);
}

// On device time a program or an erase keeps the flash busy as long as the
// part takes: every status poll sampled before its end shows it in
// progress, the first one after shows it done with the latch cleared.
TEST_F(sim_flash, busy_as_long_as_the_part_takes_to_program_or_erase)
{
    const struct {
        const char *what;
        std::uint8_t opcode;
        std::uint64_t busy_ns;
    } CASES[] = {
        {"page program", 0x02, sim::PAGE_PROGRAM_NS},
        {"sector erase", 0xD8, sim::SECTOR_ERASE_NS},
    };
    for (const auto &c : CASES) {
        start_ready();
        host_bus &b = bus();
        b.write_enable();
        b.select();
        b.put(c.opcode);
        b.put(0x01);
        b.put(0x00);
        b.put(0x00);
        if (c.opcode == 0x02)
            b.put(0x5A);
        b.deselect();  // the command runs at this last bus access
        // Taken right after deselect, which starts the command.
        const std::uint64_t done_at = sim::now_ns() + c.busy_ns;
        std::uint64_t poll_start = sim::now_ns();
        unsigned busy_polls = 0;
        std::uint8_t status;
        while ((status = b.status()) & 0x01) {
            // Every poll that still reads busy must have started before the part's time is up;
            // poll_start holds the time before the next poll.
            ASSERT_LT(poll_start, done_at) << c.what << ": busy after its time";
            poll_start = sim::now_ns();
            // Bounds the loop in case the busy bit never clears.
            ASSERT_LT(++busy_polls, 100000u) << c.what;
        }
        EXPECT_EQ(status, 0x00) << c.what;
        // The first poll that reads done must come at or after the end time.
        EXPECT_GE(sim::now_ns(), done_at) << c.what << ": done before its time";
        EXPECT_GT(busy_polls, 0u) << c.what;
    }
}

TEST_F(sim_flash, read_wraps_at_the_chip_size)
{
    sim::config cfg = test_config();
    cfg.flash_size = 64u << 10;
    start_ready(cfg);
    auto flash = sim::flash();
    ASSERT_EQ(flash.size(), 65536u);
    flash[0xFFFF] = 0xA5;
    flash[0x0000] = 0x5A;
    flash[0x0005] = 0x77;
    // Reading two bytes from 0xFFFF continues at 0x0000.
    EXPECT_EQ(bus().read(0xFFFF, 2), (std::vector<std::uint8_t>{0xA5, 0x5A}));
    // 0x030005 & 0xFFFF is 0x0005 on a 64 KiB chip.
    EXPECT_EQ(bus().read(0x030005, 1), (std::vector<std::uint8_t>{0x77}));  // address bits above the size are ignored
}

TEST_F(sim_flash, signature_is_log2_of_the_size)
{
    // 64 KiB is 2^16, giving 0x10; 1 MiB is 2^20, giving 0x14; 16 MiB is 2^24, giving 0x18.
    for (auto [size, signature] : {std::pair{64u << 10, 0x10}, {1u << 20, 0x14}, {16u << 20, 0x18}}) {
        sim::config cfg = test_config();
        cfg.flash_size = size;
        start_ready(cfg);
        EXPECT_EQ(bus().signature(), signature) << size;
    }
}

TEST_F(sim_flash, frames_are_recorded_with_every_byte_sent)
{
    sim::config cfg = test_config();
    cfg.record = true;
    start_ready(cfg);
    // 0x123456 & 0xFFFFF is 0x23456, the byte a 1 MiB chip returns for address 0x123456.
    sim::flash()[0x123456 & 0xFFFFF] = 0x42;
    // Cleared so that only the read below is recorded.
    sim::clear_events();
    EXPECT_EQ(bus().read(0x123456, 2)[0], 0x42);
    std::vector<const sim::event *> frames;
    for (const sim::event &e : sim::events()) {
        if (e.kind == sim::event_kind::flash_frame)
            frames.push_back(&e);
    }
    ASSERT_EQ(frames.size(), 1u);
    // Opcode, three address bytes, then the two bytes get clocks out by sending 0x00.
    EXPECT_EQ(frames[0]->bytes, (std::vector<std::uint8_t>{0x03, 0x12, 0x34, 0x56, 0x00, 0x00}));
    EXPECT_EQ(frames[0]->a, 4u);
    EXPECT_EQ(frames[0]->b, 2u);
    EXPECT_EQ(sim::stats().flash_commands[0x03], 1u);
    EXPECT_EQ(sim::stats().flash_bytes_read, 2u);
}

class sim_flash_image : public sim_fixture {
protected:
    // Declared before _path, so the directory exists when _path is initialised from it.
    test_support::temp_dir _dir;
    std::string _path = _dir.file("flash.bin");

    sim::config image_config()
    {
        sim::config cfg = test_config();
        cfg.flash_path = _path;
        return cfg;
    }
};

TEST_F(sim_flash_image, created_erased_on_first_flash_use_and_persisted)
{
    start_ready(image_config());
    bus().wr(reg::SCRATCH_0, 0x1111);
    bus().select();
    bus().deselect();
    // A register access and an empty select and deselect are not flash commands, so no image file
    // may appear.
    EXPECT_FALSE(test_support::file_exists(_path)) << "created without any flash command";

    std::vector<std::uint8_t> data = pattern(256, 3);
    bus().program(0x040000, data);
    std::string image = test_support::read_file(_path);
    ASSERT_EQ(image.size(), 1u << 20);
    EXPECT_EQ(image.compare(0x040000, 256, std::string(data.begin(), data.end())), 0);
    auto erased = std::count(image.begin(), image.end(), '\xff');
    // Every byte outside the 256 programmed is 0xFF, plus the single 0xFF that pattern(256, 3)
    // contains.
    EXPECT_EQ(erased, (1 << 20) - 256 + std::count(data.begin(), data.end(), 0xFF));

    // A fresh start reads the data back from the file.
    start_ready(image_config());
    EXPECT_EQ(bus().read(0x040000, 256), data);
}

TEST_F(sim_flash_image, existing_image_sets_the_size)
{
    test_support::write_file(_path, std::string(64u << 10, '\x5a'));
    start_ready(image_config());  // configured for 1 MiB
    // The 64 KiB file overrides the configured 1 MiB, giving signature 0x10.
    EXPECT_EQ(bus().signature(), 0x10);
    // 0x10001 wraps to 0x0001 on 64 KiB, whose byte is 0x5A.
    EXPECT_EQ(bus().read(0x10001, 1), (std::vector<std::uint8_t>{0x5A}));
}

TEST_F(sim_flash_image, image_of_an_impossible_size_is_refused)
{
    test_support::write_file(_path, std::string(100000, '\xff'));
    // Start succeeds; the bad size is refused at the first flash command.
    start_ready(image_config());
    EXPECT_EXIT(bus().signature(), ::testing::ExitedWithCode(sim::VIOLATION_STATUS),
                "^sim: flash image .*flash.bin holds 100000 bytes, not a power of two");
}

TEST_F(sim_flash_image, power_loss_keeps_what_was_applied_so_far)
{
    start_ready(image_config());
    auto flash = sim::flash();
    // The first three sectors are zeroed, so each erase shows as 0xFF.
    std::fill(flash.begin(), flash.begin() + 0x30000, 0x00);

    sim::config cfg = image_config();
    // The second erase completes and then the process exits, so the third never runs.
    cfg.fault.power_loss_erase = 2;
    start_ready(cfg);
    EXPECT_EXIT(
        {
            bus().erase(0x00000);
            bus().erase(0x10000);
            bus().erase(0x20000);
        },
        ::testing::ExitedWithCode(sim::POWER_LOSS_STATUS), "^sim: power lost after erase 2\n$");
    // Read after the child exited: the first two sectors are erased and 0x20000 keeps its 0x00.
    std::string image = test_support::read_file(_path);
    EXPECT_EQ(image[0x0FFFF], '\xff');
    EXPECT_EQ(image[0x10000], '\xff');
    EXPECT_EQ(image[0x1FFFF], '\xff');
    EXPECT_EQ(image[0x20000], '\x00');

    cfg = image_config();
    cfg.fault.power_loss_program = 1;
    start_ready(cfg);
    const std::uint8_t data[] = {0x12, 0x34};
    EXPECT_EXIT(bus().program(0x10010, data), ::testing::ExitedWithCode(sim::POWER_LOSS_STATUS),
                "^sim: power lost after program 1\n$");
    image = test_support::read_file(_path);
    // The two bytes landed at 0x10010 and 0x10011, and the bytes around them stay 0xFF.
    EXPECT_EQ(image.substr(0x1000F, 4), std::string("\xff\x12\x34\xff", 4));
}

} // namespace
