// SPI byte transfers through the controller's SPI master, and one function
// per serial flash command, each a frame described as data.
#include "flash_commands.h"

#include <cstdio>
#include <optional>
#include <span>

#include "epd_chip.h"
#include "fatal.h"
#include "journal.h"
#include "poll_deadline.h"
#include "stop.h"

// One command frame as it goes over the wire: select, the opcode, the
// address if the command has one (three bytes, most significant first), the
// bytes sent after it, the reply bytes clocked in, deselect.
struct flash_frame {
    const flash_command &command;
    std::optional<int> address = std::nullopt;
    std::span<const char> out = {};
    std::span<char> reply = {};
    bool stoppable = false;  // a caught signal may end the run between reply bytes
};

namespace {

// Ends the tool: `step` waited `limit_ms` for `waited_for` ("the SPI
// transfer of", "the flash to finish") in `frame`, named with its address.
[[noreturn]] void report_frame_timeout(const char *step, std::uint32_t limit_ms, const char *waited_for,
                                       const flash_frame &frame)
{
    const char *name = frame.command.name;
    if (frame.command.at_address && frame.address)
        timeout_report(step, limit_ms, "%s the %s at 0x%06x", waited_for, name,
                       static_cast<unsigned>(*frame.address));
    timeout_report(step, limit_ms, "%s the %s", waited_for, name);
}

void put_address(flash_session &session, int address)
{
    const auto a = static_cast<std::uint32_t>(address);
    bs_sfm_put_byte(session, static_cast<std::uint8_t>(a >> 16));
    bs_sfm_put_byte(session, static_cast<std::uint8_t>(a >> 8));
    bs_sfm_put_byte(session, static_cast<std::uint8_t>(a));
}

} // namespace

// The session's view of the wire: the frame on it, selected and deselected.
struct flash_wire {
    static void select(flash_session &session, const flash_frame &frame)
    {
        session._frame = &frame;
        chip.wr_reg(reg::SPI_CHIP_SELECT, 1);
    }

    static void deselect(flash_session &session)
    {
        chip.wr_reg(reg::SPI_CHIP_SELECT, 0);
        session._frame = nullptr;
    }

    // One byte time of the SPI master.  A master that does not finish takes
    // no further byte: flash access ends without one.
    static void wait_byte(flash_session &session, const char *step)
    {
        if (wait_reg_bit(reg::SPI_STATUS, SPI_BUSY, false, SPI_TRANSFER_LIMIT_MS))
            return;
        const flash_frame *frame = session._frame;
        session._master_stuck = true;
        session.abandon();
        if (frame != nullptr)
            report_frame_timeout(step, SPI_TRANSFER_LIMIT_MS, "the SPI transfer of", *frame);
        timeout_report(step, SPI_TRANSFER_LIMIT_MS, "the SPI transfer");
    }

    static void transfer(flash_session &session, const flash_frame &frame)
    {
        select(session, frame);
        bs_sfm_put_byte(session, frame.command.opcode);
        if (frame.address)
            put_address(session, *frame.address);
        for (const char byte : frame.out)
            bs_sfm_put_byte(session, static_cast<std::uint8_t>(byte));
        for (char &byte : frame.reply) {
            if (frame.stoppable && stop_signal() != 0) [[unlikely]]
                stop_point();
            byte = static_cast<char>(bs_sfm_get_byte(session));
        }
        deselect(session);
    }

    static void set_writes_enabled(flash_session &session, bool enabled) { session._writes_enabled = enabled; }
};

namespace {

std::uint8_t read_one(flash_session &session, const flash_command &command, std::optional<int> address)
{
    char reply = 0;
    flash_wire::transfer(session, {.command = command, .address = address, .reply = {&reply, 1}});
    return static_cast<std::uint8_t>(reply);
}

// A command that changes the flash: write enable, the frame, then the status
// polled until the program or erase is over; gives the last status.
std::uint8_t change_and_wait(flash_session &session, const flash_frame &frame, const char *step)
{
    bs_sfm_write_enable(session);
    flash_wire::transfer(session, frame);
    poll_deadline deadline(FLASH_READY_LIMIT_MS);
    std::uint8_t status;
    while ((status = bs_sfm_read_status(session)) & STATUS_WIP) {
        if (deadline.expired()) {
            session.abandon_busy();
            report_frame_timeout(step, deadline.limit_ms(), "the flash to finish", frame);
        }
    }
    return status;
}

} // namespace

flash_session::flash_session(access how) : _access(how)
{
    if (_access == access::begin) {
        _saved_spi_control = chip.rd_reg(reg::SPI_CONTROL);
        chip.wr_reg(reg::SPI_CHIP_SELECT, 0);
        chip.wr_reg(reg::SPI_CONTROL, 0);
        chip.wr_reg(reg::SPI_CONTROL, SPI_FLASH_ENABLE);
    }
    stop_set_work(this);
}

flash_session::~flash_session()
{
    if (stop_work() == this)
        stop_set_work(nullptr);
}

void flash_session::end()
{
    stop_set_work(nullptr);
    if (_access == access::begin)
        chip.wr_reg(reg::SPI_CONTROL, _saved_spi_control);
}

void flash_session::close_wire()
{
    _closing = true;
    if (_master_stuck)
        return;
    if (_frame != nullptr)
        flash_wire::deselect(*this);
    if (_writes_enabled && !_flash_busy)
        bs_sfm_write_disable(*this);
}

// A stop comes only where every sector is whole: the journal goes, so the
// next run does not finish work the user stopped.
void flash_session::undo()
{
    if (_journal != nullptr)
        _journal->settle(false);
    if (_access != access::begin)
        return;
    close_wire();
    chip.wr_reg(reg::SPI_CONTROL, _saved_spi_control);
}

void flash_session::settle_journal()
{
    flash_journal *journal = _journal;
    _journal = nullptr;
    if (journal != nullptr)
        journal->settle(held());
}

void flash_session::abandon()
{
    if (_closing)
        return;
    close_wire();
    end();
    settle_journal();
}

void flash_session::abandon_busy()
{
    _flash_busy = true;
    abandon();
}

bool flash_session::report_stop(const char *signal_name) const
{
    if (_progress == nullptr)
        return false;
    _progress->report_stop(signal_name);
    return true;
}

void bs_sfm_put_byte(flash_session &session, std::uint8_t b)
{
    chip.wr_reg(reg::SPI_WRITE_DATA, static_cast<std::uint16_t>(SPI_SHIFT_OUT | b));
    flash_wire::wait_byte(session, __func__);
}

std::uint8_t bs_sfm_get_byte(flash_session &session)
{
    chip.wr_reg(reg::SPI_WRITE_DATA, SPI_CLOCK_IN);
    flash_wire::wait_byte(session, __func__);
    return static_cast<std::uint8_t>(chip.rd_reg(reg::SPI_READ_DATA) & 0xFF);
}

void bs_sfm_write_enable(flash_session &session)
{
    flash_wire::set_writes_enabled(session, true);
    flash_wire::transfer(session, {.command = flash_op::WRITE_ENABLE});
}

void bs_sfm_write_disable(flash_session &session)
{
    flash_wire::transfer(session, {.command = flash_op::WRITE_DISABLE});
    flash_wire::set_writes_enabled(session, false);
}

std::uint8_t bs_sfm_read_status(flash_session &session)
{
    return read_one(session, flash_op::READ_STATUS, std::nullopt);
}

std::uint8_t bs_sfm_read_signature(flash_session &session)
{
    // Three dummy bytes stand where an address would.
    return read_one(session, flash_op::READ_SIGNATURE, 0);
}

flash_identification bs_sfm_read_identification(flash_session &session)
{
    char reply[3] = {};
    flash_wire::transfer(session, {.command = flash_op::READ_IDENTIFICATION, .reply = reply});
    return {static_cast<std::uint8_t>(reply[0]), static_cast<std::uint8_t>(reply[1]),
            static_cast<std::uint8_t>(reply[2])};
}

void bs_sfm_read_sfdp(flash_session &session, int address, int size, char *buffer)
{
    // One dummy byte between the address and the answer.
    static constexpr char DUMMY[1] = {0};
    const std::size_t count = size > 0 ? static_cast<std::size_t>(size) : 0;
    flash_wire::transfer(session,
                         {.command = flash_op::READ_SFDP, .address = address, .out = DUMMY, .reply = {buffer, count}});
}

std::uint8_t bs_sfm_page_program(flash_session &session, int address, const char *data)
{
    return change_and_wait(session,
                           {.command = flash_op::PAGE_PROGRAM, .address = address, .out = {data, PAGE_SIZE}},
                           __func__);
}

void bs_sfm_program_sector(flash_session &session, int address, const char *buffer)
{
    std::printf("... programming sector (0x%06x)\n", static_cast<unsigned>(address));
    for (int offset = 0; offset < SECTOR_SIZE; offset += PAGE_SIZE)
        bs_sfm_page_program(session, address + offset, buffer + offset);
}

void bs_sfm_read(flash_session &session, int address, int size, char *buffer)
{
    std::printf("... reading the serial flash memory (address=0x%06x, size=%d)\n",
                static_cast<unsigned>(address), size);
    bs_sfm_read_quietly(session, address, size, buffer);
    std::puts("... reading the serial flash memory --- done");
}

void bs_sfm_read_quietly(flash_session &session, int address, int size, char *buffer)
{
    const std::size_t count = size > 0 ? static_cast<std::size_t>(size) : 0;
    flash_wire::transfer(session,
                         {.command = flash_op::READ, .address = address, .reply = {buffer, count}, .stoppable = true});
}

void bs_sfm_erase_sector(flash_session &session, int address)
{
    std::printf("... erasing sector (0x%06x)\n", static_cast<unsigned>(address));
    bs_sfm_erase_sector_quietly(session, address);
}

void bs_sfm_erase_sector_quietly(flash_session &session, int address)
{
    change_and_wait(session, {.command = flash_op::SECTOR_ERASE, .address = address}, "bs_sfm_erase_sector");
}
