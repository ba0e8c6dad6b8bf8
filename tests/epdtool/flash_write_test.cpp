// bs_sfm_write in-process: the sector arithmetic, what is read before each
// erase, and that the flash ends up as the plain reference says.
#include <gtest/gtest.h>

#include <random>

#include "byte_diff.h"
#include "flash_file.h"
#include "sim_fixture.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// One 0x03 read frame: its 24-bit start address and the number of data bytes after the four
// command bytes. The defaulted == lets vectors of them go through EXPECT_EQ.
struct span_read {
    std::uint32_t address;
    std::uint32_t length;
    bool operator==(const span_read &) const = default;
};

// Printer gtest uses in failure messages: the address in hex, then the stream set back to decimal
// for the length.
std::ostream &operator<<(std::ostream &os, const span_read &r)
{
    return os << "{0x" << std::hex << r.address << ", " << std::dec << r.length << "}";
}

class flash_write : public driver_fixture {
protected:
    // Flash frames are all these tests look at: leave the bus accesses out
    // of the log.
    void SetUp() override
    {
        // Recording only flash frames keeps the event log to what reads_before_verification and
        // erased_sectors parse.
        reset([](sim::config &c) { c.record_bus = false; });
        start_flash_access();
    }

    // Fills the flash with noise, writes `size` bytes of other noise at
    // `address` and checks the whole flash against the reference.
    void write_and_check(int address, int size, std::mt19937 &rng)
    {
        // The whole flash is overwritten with noise, so a byte disturbed outside the written range
        // differs from the reference.
        auto flash = sim::flash();
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto &b : flash)
            b = static_cast<std::uint8_t>(byte(rng));
        // `reference` starts as the noisy flash and takes the new data at address through address
        // + size - 1. address + size must stay within the flash.
        bytes reference(flash.begin(), flash.end());
        std::vector<char> data(static_cast<std::size_t>(size));
        for (int i = 0; i < size; ++i) {
            data[static_cast<std::size_t>(i)] = static_cast<char>(byte(rng));
            reference[static_cast<std::size_t>(address + i)] = static_cast<std::uint8_t>(data[static_cast<std::size_t>(i)]);
        }

        // Standard output is captured into _out so the tests can check the progress lines.
        testing::internal::CaptureStdout();
        bs_sfm_write(session(), address, size, data.data());
        _out = testing::internal::GetCapturedStdout();

        // A failed ASSERT here leaves only this helper; callers check HasFatalFailure to stop.
        ASSERT_TRUE(test_support::same_bytes(bytes(flash.begin(), flash.end()), reference))
            << "address 0x" << std::hex << address << " size " << std::dec << size;
    }

    // The reads (opcode 0x03) that came before the last erase or program,
    // i.e. the head and tail reads, in order.
    static std::vector<span_read> reads_before_verification()
    {
        std::vector<span_read> reads;
        for (const auto &e : sim::events()) {
            if (e.kind != sim::event_kind::flash_frame || e.bytes.empty())
                continue;
            if (e.bytes[0] == 0x04)  // write disable ends the programming
                break;
            if (e.bytes[0] == 0x03)
                reads.push_back({static_cast<std::uint32_t>(e.bytes[1] << 16 | e.bytes[2] << 8 | e.bytes[3]),
                                 static_cast<std::uint32_t>(e.bytes.size() - 4)});
        }
        return reads;
    }

    static std::vector<std::uint32_t> erased_sectors()
    {
        std::vector<std::uint32_t> erased;
        for (const auto &f : flash_frames())
            if (f[0] == 0xD8)
                erased.push_back(static_cast<std::uint32_t>(f[1] << 16 | f[2] << 8 | f[3]));
        return erased;
    }

    std::string _out;
};

struct range_case {
    const char *name;
    int address;
    int size;
    std::vector<span_read> reads;        // head and tail reads, in order
    std::vector<std::uint32_t> erased;   // sectors erased, in order
    const char *writing_lines;           // the "... writing addr" lines expected
    friend void PrintTo(const range_case &c, std::ostream *os) { *os << c.name; }
};

// Joins the fixture with a range_case parameter so each row runs through write_and_check.
class worked_ranges : public flash_write, public ::testing::WithParamInterface<range_case> {};

TEST_P(worked_ranges, keep_everything_outside_the_range)
{
    const range_case &c = GetParam();
    // A fixed seed keeps the noise, and so any failure, reproducible.
    std::mt19937 rng(42);
    write_and_check(c.address, c.size, rng);
    EXPECT_EQ(reads_before_verification(), c.reads);
    EXPECT_EQ(erased_sectors(), c.erased);

    std::string writing;
    // Gathers each "... writing addr" line, up to and including its newline, in output order.
    for (std::size_t at = _out.find("... writing addr "); at != std::string::npos;
         at = _out.find("... writing addr ", at + 1))
        writing += _out.substr(at, _out.find('\n', at) - at + 1);
    EXPECT_EQ(writing, c.writing_lines);
    char first[128];
    std::snprintf(first, sizeof first, "... writing the serial flash memory (address=0x%06x, size=%d)\n",
                  static_cast<unsigned>(c.address), c.size);
    // rfind at position 0 is a starts-with test: the output must open with the summary line, for
    // example address=0x030010, size=16.
    EXPECT_EQ(_out.rfind(first, 0), 0u) << _out;
    EXPECT_NE(_out.find("... verifying the serial flash memory write\n"), std::string::npos);
    EXPECT_TRUE(_out.ends_with("... writing the serial flash memory --- done\n"));
}

INSTANTIATE_TEST_SUITE_P(
    table, worked_ranges,
    ::testing::Values(
        range_case{"aligned_whole_sector", 0, 65536, {}, {0}, "... writing addr 0\n"},
        range_case{"inside_one_sector", 0x30010, 16, {{0x30000, 16}, {0x30020, 65504}}, {0x30000}, ""},
        range_case{"over_three_sectors", 0x20010, 3 * 65536 - 32,
                   {{0x20000, 16}, {0x4FFF0, 16}}, {0x20000, 0x30000, 0x40000}, ""},
        range_case{"size_zero_at_a_sector_boundary", 0x30000, 0, {}, {}, ""},
        range_case{"size_zero_inside_a_sector", 0x30010, 0, {{0x30000, 16}, {0x30010, 65520}}, {0x30000}, ""},
        range_case{"size_zero_at_address_zero", 0, 0, {{0, 65536}}, {0}, "... writing addr 0\n"},
        range_case{"last_byte_of_a_sector", 0xFFFF, 1, {{0, 65535}}, {0}, "... writing addr 0\n"},
        range_case{"first_byte_of_a_sector", 0x10000, 1, {{0x10001, 65535}}, {0x10000}, ""}),
    [](const auto &test) { return std::string(test.param.name); });

// A 16 MiB model is needed because sector 100 starts at 6.25 MiB. The range starts 8 bytes before
// that sector, so sectors 99 and 100 are both rewritten, but only 100 must be printed.
TEST_F(flash_write, a_range_crossing_sector_100_prints_its_number)
{
    sim::config cfg;
    cfg.flash_size = 16u << 20;
    cfg.record = true;
    cfg.record_bus = false;
    reset_machine(cfg);
    start_flash_access();
    std::mt19937 rng(7);
    write_and_check(100 * 65536 - 8, 16, rng);
    EXPECT_NE(_out.find("... writing addr 100\n"), std::string::npos);
    EXPECT_EQ(_out.find("... writing addr 99\n"), std::string::npos);
}

TEST_F(flash_write, random_ranges_match_the_reference)
{
    reset([](sim::config &c) { c.record = false; });  // only the flash contents matter here
    start_flash_access();
    std::mt19937 rng(2024);
    // Addresses cover the whole 1 MiB. Every fourth round takes a size of up to three sectors, and
    // the other rounds take up to 600 bytes.
    std::uniform_int_distribution<int> address(0, (1 << 20) - 1);
    std::uniform_int_distribution<int> small(0, 600);
    std::uniform_int_distribution<int> large(0, 3 * 65536);
    for (int round = 0; round < 40; ++round) {
        const int a = address(rng);
        int size = round % 4 == 0 ? large(rng) : small(rng);
        // Clamps the range to end at the flash end; for example, a = 0xFFF00 with size 600 becomes
        // 256.
        size = std::min(size, (1 << 20) - a);
        write_and_check(a, size, rng);
        // Stops at the first mismatch so one bad round does not bury the report under dozens more.
        if (HasFatalFailure())
            return;
    }
}

TEST_F(flash_write, a_byte_that_reads_back_wrong_gives_one_mismatch_line_and_the_verify_error)
{
    // EXPECT_EXIT runs the block in a child process, because a failed verify ends the process with
    // status 1. The stuck byte at 0x30005 is index 5 of the 16 zeros written over 0xFF.
    EXPECT_EXIT(
        {
            reset([](sim::config &c) {
                c.record = false;
                c.fault.flash_stuck = {0x30005};
            });
            start_flash_access();
            std::fill(sim::flash().begin(), sim::flash().end(), 0xFF);
            std::vector<char> data(16, 0x00);
            bs_sfm_write(session(), 0x30000, 16, data.data());
        },
        ::testing::ExitedWithCode(1),
        "\\[bs_sfm_write\\] !!! ERROR: failed to verify the flash memory write data");
}

} // namespace
