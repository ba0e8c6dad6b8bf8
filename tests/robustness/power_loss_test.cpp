// A write over three sectors, cut off by a power loss right after one of its
// erases or page programs: what the flash holds at that instant, and what
// running the same write again brings back, with its journal and where no
// journal can be kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bounded_run.h"
#include "byte_diff.h"
#include "sim.h"

namespace {

using image = std::vector<std::uint8_t>;

constexpr std::size_t SECTOR = 0x10000;
constexpr std::size_t PAGE = 256;
constexpr std::size_t ADDRESS = 0x18000; // half-way into sector 1 ...
constexpr std::size_t SIZE = 0x20000;    // ... to half-way into sector 3

struct loss_case {
    const char *name;
    const char *fault;
    const char *stop_line;   // standard error of the interrupted run
    std::size_t sector;      // the sector being rewritten at the loss
    std::size_t pages_done;  // its pages programmed by then
    std::size_t lost_bytes;  // bytes outside the range that the loss costs
    friend void PrintTo(const loss_case &c, std::ostream *os) { *os << c.fault; }
};

// The image before the write, the range's data on the device as in.bin,
// and the image the write leaves when nothing cuts it.
class power_loss : public ::testing::TestWithParam<loss_case> {
protected:
    void SetUp() override
    {
        device.write_image(before);
        const image data = e2e::sim_device::pattern(SIZE, 7);
        test_support::write_file(device.file("in.bin"), std::string(data.begin(), data.end()));
        std::copy(data.begin(), data.end(), written.begin() + ADDRESS);
    }

    e2e::sim_device device;
    const image before = e2e::sim_device::pattern();
    image written = before;
    const std::vector<std::string> args = {"write", "0x18000", std::to_string(SIZE), "in.bin"};
};

// A journal directory nobody can make: the writes go without a journal.
constexpr const char *NO_JOURNAL = "/proc/self/no-journal-here";

TEST_P(power_loss, with_the_journal_the_second_run_restores_everything)
{
    const loss_case &c = GetParam();

    e2e::sim_options options;
    options.faults = c.fault;
    const auto cut = robustness::bounded_run(device, args, options);
    ASSERT_EQ(cut.status, sim::POWER_LOSS_STATUS) << cut.err;
    const auto again = robustness::bounded_run(device, args);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("... journal: sector "), std::string::npos) << again.out;
    EXPECT_TRUE(test_support::same_bytes(device.read_image(), written));
}

TEST_P(power_loss, without_a_journal_damages_only_the_sector_being_rewritten_and_a_second_run_restores_the_range)
{
    const loss_case &c = GetParam();

    e2e::sim_options options;
    options.faults = c.fault;
    options.journal_dir = NO_JOURNAL;
    const auto cut = robustness::bounded_run(device, args, options);
    ASSERT_EQ(cut.status, sim::POWER_LOSS_STATUS) << cut.err;
    EXPECT_EQ(cut.err, c.stop_line);

    // Sectors before the damaged one are written, those after it untouched;
    // in it, the pages programmed so far are right and the rest is erased.
    const std::size_t damaged = c.sector * SECTOR;
    const std::size_t programmed_end = damaged + c.pages_done * PAGE;
    image at_loss = before;
    std::copy(written.begin(), written.begin() + programmed_end, at_loss.begin());
    std::fill(at_loss.begin() + programmed_end, at_loss.begin() + damaged + SECTOR, 0xFF);
    EXPECT_TRUE(test_support::same_bytes(device.read_image(), at_loss));

    options.faults.clear();
    const auto again = robustness::bounded_run(device, args, options);
    ASSERT_EQ(again.status, 0) << again.err;
    // The whole range is back, and everything else but what the damaged
    // sector held outside the range and had not got back before the loss.
    image restored = written;
    std::size_t lost = 0;
    for (std::size_t i = programmed_end; i < damaged + SECTOR; ++i) {
        if (i < ADDRESS || i >= ADDRESS + SIZE) {
            restored[i] = 0xFF;
            ++lost;
        }
    }
    EXPECT_EQ(lost, c.lost_bytes);
    EXPECT_TRUE(test_support::same_bytes(device.read_image(), restored));
}

INSTANTIATE_TEST_SUITE_P(
    all, power_loss,
    ::testing::Values(
        loss_case{"erase_of_the_first_sector", "power-loss-erase=1", "sim: power lost after erase 1\n", 1, 0, 0x8000},
        loss_case{"page_in_the_first_sector", "power-loss-program=100", "sim: power lost after program 100\n", 1, 100,
                  0x1C00},
        loss_case{"erase_of_the_middle_sector", "power-loss-erase=2", "sim: power lost after erase 2\n", 2, 0, 0},
        loss_case{"page_in_the_middle_sector", "power-loss-program=356", "sim: power lost after program 356\n", 2, 100,
                  0},
        loss_case{"erase_of_the_last_sector", "power-loss-erase=3", "sim: power lost after erase 3\n", 3, 0, 0x8000},
        loss_case{"last_page_of_the_write", "power-loss-program=768", "sim: power lost after program 768\n", 3, 256,
                  0}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
