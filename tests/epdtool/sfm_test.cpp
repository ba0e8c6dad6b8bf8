// Serial flash primitives over the SPI master: what goes on the wire for
// each command, and the polls.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "flash_commands.h"
#include "run_program.h"
#include "epd_chip.h"
#include "sim_fixture.h"
#include "stop.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Each test starts with a newly built machine and a new flash session, with the event log cleared,
// so flash_frames holds only that test's frames.
class sfm : public driver_fixture {
protected:
    void SetUp() override
    {
        driver_fixture::SetUp();
        start();
    }

    // Tests that rebuild the machine with another configuration call this again, because the
    // rebuild clears the events and leaves the session from the old machine.
    void start() { start_flash_access(); }
};

TEST_F(sfm, single_byte_commands_frame_one_opcode_each)
{
    // The write-enable and write-disable commands are one opcode each. The status read that
    // follows is the only command that clocks a reply byte in.
    bs_sfm_write_enable(session());
    bs_sfm_write_disable(session());
    EXPECT_EQ(bs_sfm_read_status(session()) & 0x02, 0);  // write enable latch cleared again
    const std::vector<bytes> expected{{0x06}, {0x04}, {0x05, 0x00}};
    EXPECT_EQ(flash_frames(), expected);
    // Chip select must be released after each command, and 0 here means no frame was left open.
    EXPECT_EQ(sim::peek_reg(reg::SPI_CHIP_SELECT), 0);
}

TEST_F(sfm, signature_sends_three_dummy_bytes_and_reads_one)
{
    EXPECT_EQ(bs_sfm_read_signature(session()), 0x14);  // 1 MiB part
    const auto frames = events_of(sim::event_kind::flash_frame);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, (bytes{0xAB, 0, 0, 0, 0}));
    EXPECT_EQ(frames[0].a, 4u);  // shifted out
    EXPECT_EQ(frames[0].b, 1u);  // clocked in
}

TEST_F(sfm, read_sends_the_address_most_significant_first_and_fills_the_buffer)
{
    auto flash = sim::flash();
    // The bytes at 0x12340 to 0x1234F are set to 0x80 to 0x8F, so each byte of the buffer can be
    // matched to its address.
    std::iota(flash.begin() + 0x12340, flash.begin() + 0x12350, std::uint8_t{0x80});
    char buffer[16] = {};
    // Standard output is captured only around the read, so the two progress lines are the whole
    // expected output.
    const std::string out = [&] {
        testing::internal::CaptureStdout();
        bs_sfm_read(session(), 0x12340, 16, buffer);
        return testing::internal::GetCapturedStdout();
    }();
    EXPECT_EQ(out, "... reading the serial flash memory (address=0x012340, size=16)\n"
                   "... reading the serial flash memory --- done\n");
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(static_cast<std::uint8_t>(buffer[i]), 0x80 + i);
    const auto frames = flash_frames();
    ASSERT_EQ(frames.size(), 1u);
    // The address 0x012340 goes out as 01 23 40 after the read opcode 0x03.
    EXPECT_EQ(bytes(frames[0].begin(), frames[0].begin() + 4), (bytes{0x03, 0x01, 0x23, 0x40}));
    EXPECT_EQ(frames[0].size(), 4u + 16u);
}

TEST_F(sfm, read_of_zero_bytes_still_sends_the_command_and_prints_both_lines)
{
    char unused = 0;
    testing::internal::CaptureStdout();
    // A zero-length read still frames the opcode and the three address bytes, so the frame is four
    // bytes with nothing clocked in.
    bs_sfm_read(session(), 0x70000, 0, &unused);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "... reading the serial flash memory (address=0x070000, size=0)\n"
                   "... reading the serial flash memory --- done\n");
    EXPECT_EQ(flash_frames(), (std::vector<bytes>{{0x03, 0x07, 0x00, 0x00}}));
}

TEST_F(sfm, page_program_enables_writes_sends_256_bytes_and_polls_until_idle)
{
    // The model reports busy for three status polls, so page_program must keep polling until it
    // sees the fourth, idle status.
    reset([](sim::config &c) { c.flash_busy = 3; });
    start();
    char page[PAGE_SIZE];
    // i ^ 0x5A gives 256 different values for the 256 bytes, so a dropped or shifted byte shows up
    // as a mismatch.
    for (int i = 0; i < PAGE_SIZE; ++i)
        page[i] = static_cast<char>(i ^ 0x5A);
    // The returned status is the last poll's, so its write-in-progress bit must be clear.
    const std::uint8_t status = bs_sfm_page_program(session(), 0x10100, page);
    EXPECT_EQ(status & STATUS_WIP, 0);

    const auto frames = flash_frames();
    ASSERT_EQ(frames.size(), 2u + 4u);  // enable, program, three busy polls, one idle poll
    EXPECT_EQ(frames[0], bytes{0x06});
    EXPECT_EQ(frames[1].size(), 4u + 256u);
    // The address 0x10100 goes out as 01 01 00 after the page-program opcode 0x02.
    EXPECT_EQ(bytes(frames[1].begin(), frames[1].begin() + 4), (bytes{0x02, 0x01, 0x01, 0x00}));
    for (std::size_t i = 2; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], (bytes{0x05, 0x00}));
    for (int i = 0; i < PAGE_SIZE; ++i)
        ASSERT_EQ(sim::flash()[0x10100 + i], static_cast<std::uint8_t>(i ^ 0x5A)) << i;
}

TEST_F(sfm, program_sector_programs_256_pages_in_order)
{
    // A sector of SECTOR_SIZE bytes is programmed as 256 pages of 256 bytes each.
    std::vector<char> sector(SECTOR_SIZE, 0x11);
    testing::internal::CaptureStdout();
    bs_sfm_program_sector(session(), 0x20000, sector.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "... programming sector (0x020000)\n");

    std::uint32_t expected_address = 0x20000;
    int programs = 0;
    for (const auto &frame : flash_frames()) {
        // Write enables and status polls are skipped. Only page-program frames are checked for
        // their order.
        if (frame[0] != flash_op::PAGE_PROGRAM.opcode)
            continue;
        ASSERT_EQ(frame.size(), 260u);
        // Rebuilds the 24-bit address from frame bytes 1 to 3; each page must start 256 bytes
        // after the one before it.
        EXPECT_EQ(static_cast<std::uint32_t>(frame[1] << 16 | frame[2] << 8 | frame[3]), expected_address);
        expected_address += PAGE_SIZE;
        ++programs;
    }
    EXPECT_EQ(programs, 256);
    // Every page program is preceded by its own write enable, which makes 256 of them.
    EXPECT_EQ(sim::stats().flash_commands[flash_op::WRITE_ENABLE.opcode], 256u);
    EXPECT_TRUE(std::all_of(sim::flash().begin() + 0x20000, sim::flash().begin() + 0x30000,
                            [](std::uint8_t b) { return b == 0x11; }));
}

TEST_F(sfm, erase_clears_only_its_sector_and_polls_until_idle)
{
    // Two busy polls followed by one idle poll give the three 0x05 frames expected below.
    reset([](sim::config &c) { c.flash_busy = 2; });
    start();
    auto flash = sim::flash();
    // Filling the flash with zeros lets erased bytes show up as 0xFF.
    std::fill(flash.begin(), flash.end(), 0x00);
    testing::internal::CaptureStdout();
    bs_sfm_erase_sector(session(), 0x70000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "... erasing sector (0x070000)\n");

    const std::vector<bytes> expected{{0x06}, {0xD8, 0x07, 0x00, 0x00}, {0x05, 0}, {0x05, 0}, {0x05, 0}};
    EXPECT_EQ(flash_frames(), expected);
    // The last byte before the sector stays 0, while the first and last bytes of the 64 KiB at
    // 0x70000 become 0xFF.
    EXPECT_EQ(flash[0x6FFFF], 0x00);
    EXPECT_EQ(flash[0x70000], 0xFF);
    EXPECT_EQ(flash[0x7FFFF], 0xFF);
}

TEST_F(sfm, start_saves_the_spi_control_and_end_restores_it)
{
    // The machine is rebuilt without a session, so the register values written next are the ones
    // that begin must save.
    reset();
    chip.wr_reg(reg::SPI_CONTROL, 0x0007);
    chip.wr_reg(reg::SPI_CHIP_SELECT, 1);
    flash_session session(flash_session::access::begin);
    // Beginning access writes 0x0019 to the SPI control register and releases chip select,
    // replacing the 0x0007 and 1 set just before.
    EXPECT_EQ(sim::peek_reg(reg::SPI_CONTROL), 0x0019);
    EXPECT_EQ(sim::peek_reg(reg::SPI_CHIP_SELECT), 0);
    // Between begin and end, the session is the work that a stop has to clean up. After end,
    // nothing is left for a stop to clean up.
    EXPECT_EQ(stop_work(), &session);
    session.end();
    EXPECT_EQ(sim::peek_reg(reg::SPI_CONTROL), 0x0007);
    EXPECT_EQ(stop_work(), nullptr);
}

// A stop restores the value saved at the start too; a run always saves the
// 0x0019 its bring-up wrote, so only here can another value show it.
TEST_F(sfm, a_stop_restores_the_spi_control_saved_at_the_start)
{
    // The child enables writes and then raises SIGTERM, which stop_point acts on. Its exit status
    // must be 128 + 15 = 143, with the report below on standard error.
    EXPECT_EXIT(
        {
            reset([](sim::config &c) { c.record = false; });
            chip.wr_reg(reg::SPI_CONTROL, 0x0007);
            flash_session session(flash_session::access::begin);
            bs_sfm_write_enable(session);
            // The report comes after the clean-up, which disables writes too.
            struct clean_up_report final : flash_progress {
                // Reads the model after the clean-up, so it shows the restored 0x0007 and the
                // count of write-disable commands sent.
                void report_stop(const char *signal) const override
                {
                    std::fprintf(stderr, "stopped by %s: SPI control 0x%04x, %u write disable\n", signal,
                                 sim::peek_reg(reg::SPI_CONTROL),
                                 static_cast<unsigned>(sim::stats().flash_commands[flash_op::WRITE_DISABLE.opcode]));
                }
            } report;
            session.set_progress(&report);
            stop_install();
            if (std::raise(SIGTERM) != 0)
                std::abort();
            stop_point();
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "stopped by SIGTERM: SPI control 0x0007, 1 write disable\n");
}

// The driver calls each command what the hardware model calls it: a frame
// that goes wrong right after the opcode (a byte clocked in where an address
// or dummy bytes must be sent, a byte sent where a reply is due or once the
// command is complete) gets the model's report, which names the command.
TEST_F(sfm, each_command_row_carries_the_name_the_model_gives_its_opcode)
{
    // The eight command rows are checked one at a time, each in its own child process.
    const flash_command *ROWS[] = {&flash_op::PAGE_PROGRAM, &flash_op::READ, &flash_op::WRITE_DISABLE,
                                   &flash_op::READ_STATUS, &flash_op::WRITE_ENABLE, &flash_op::READ_SIGNATURE,
                                   &flash_op::READ_IDENTIFICATION, &flash_op::SECTOR_ERASE};
    // Each row runs in its own death test, because the model's violation exit ends the child
    // process.
    for (const flash_command *row : ROWS) {
        SCOPED_TRACE(row->name);
        // The signature read has no address, but it is followed by dummy bytes, so it gets the
        // same misuse as the commands that take an address.
        const bool sends_address = row->at_address || row->opcode == flash_op::READ_SIGNATURE.opcode;
        char expected[80];
        (void)std::snprintf(expected, sizeof expected, "flash %s \\(0x%02x\\)", row->name, row->opcode);
        EXPECT_EXIT(
            {
                chip.wr_reg(reg::SPI_CHIP_SELECT, 1);
                bs_sfm_put_byte(session(), row->opcode);
                if (sends_address)
                    (void)bs_sfm_get_byte(session());
                else
                    bs_sfm_put_byte(session(), 0);
                std::exit(0);
            },
            ::testing::ExitedWithCode(sim::VIOLATION_STATUS), expected);
    }
}

// A time-out report says what was waited for, in which command, and at
// which flash address where the command has one.
struct timeout_case {
    // The case's name, used in the trace.
    const char *name;
    bool spi_busy;    // else the flash never finishes a program or erase
    // The command run in the child process against a stuck machine.
    void (*work)(flash_session &);
    const char *report;  // regular expression, to the end of standard error
};

TEST_F(sfm, a_stuck_spi_master_or_flash_ends_the_tool_with_a_report_of_what_and_where)
{
    // These are static so that the captureless lambdas in CASES, which convert to plain function
    // pointers, can still use them.
    static char buffer[16];
    static const char page[PAGE_SIZE] = {};
    const timeout_case CASES[] = {
        {"write_enable", true, [](flash_session &s) { bs_sfm_write_enable(s); },
         "\\[bs_sfm_put_byte\\] !!! ERROR: timed out after 1000 ms waiting for the SPI transfer of the write "
         "enable\n$"},
        {"read_status", true, [](flash_session &s) { (void)bs_sfm_read_status(s); },
         "\\[bs_sfm_put_byte\\] !!! ERROR: timed out after 1000 ms waiting for the SPI transfer of the read "
         "status\n$"},
        {"read_signature_sends_no_address", true, [](flash_session &s) { (void)bs_sfm_read_signature(s); },
         "\\[bs_sfm_put_byte\\] !!! ERROR: timed out after 1000 ms waiting for the SPI transfer of the read "
         "signature\n$"},
        {"read", true, [](flash_session &s) { bs_sfm_read_quietly(s, 0x012345, sizeof buffer, buffer); },
         "\\[bs_sfm_put_byte\\] !!! ERROR: timed out after 1000 ms waiting for the SPI transfer of the read at "
         "0x012345\n$"},
        {"sector_erase", false, [](flash_session &s) { bs_sfm_erase_sector(s, 0x010000); },
         "\\[bs_sfm_erase_sector\\] !!! ERROR: timed out after 20000 ms waiting for the flash to finish the sector "
         "erase at 0x010000\n$"},
        {"page_program", false, [](flash_session &s) { (void)bs_sfm_page_program(s, 0x020300, page); },
         "\\[bs_sfm_page_program\\] !!! ERROR: timed out after 20000 ms waiting for the flash to finish the page "
         "program at 0x020300\n$"},
    };
    for (const timeout_case &c : CASES) {
        SCOPED_TRACE(c.name);
        // Each child gets a processor-time limit and one fault. A stuck SPI master times out after
        // 1000 ms in bs_sfm_put_byte, while a flash that stays busy times out after 20000 ms in
        // the program or erase poll.
        EXPECT_EXIT(
            {
                limit_processor_time();
                sim::config cfg;
                cfg.fault.spi_busy = c.spi_busy;
                cfg.fault.flash_busy = !c.spi_busy;
                reset_machine(cfg);
                start();
                testing::internal::CaptureStdout();
                c.work(session());
            },
            ::testing::ExitedWithCode(1), c.report);
    }
}

} // namespace
