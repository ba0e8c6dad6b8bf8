// SPI byte transfers through the controller's SPI master, and one function
// per serial flash command, each a frame described as data.
#include "flash_commands.h"

#include <cstdio>
#include <optional>
#include <span>

#include "epd_chip.h"
#include "fatal.h"
#include "poll_deadline.h"
#include "stop.h"

namespace {

// SPI control as found when flash access began.
std::uint16_t saved_spi_control = 0;

// What a stop must close: a command frame in progress, writes enabled since
// the last write disable.
bool frame_open = false;
bool writes_enabled = false;

void select_flash()
{
    chip.wr_reg(reg::SPI_CHIP_SELECT, 1);
    frame_open = true;
}

void deselect_flash()
{
    chip.wr_reg(reg::SPI_CHIP_SELECT, 0);
    frame_open = false;
}


// One command frame as it goes over the wire: select, the opcode, the
// address if the command has one (three bytes, most significant first), the
// bytes sent after it, the reply bytes clocked in, deselect.
struct flash_frame {
    std::uint8_t opcode;
    std::optional<int> address = std::nullopt;
    std::span<const char> out = {};
    std::span<char> reply = {};
    bool stoppable = false;  // a caught signal may end the run between reply bytes
};

// What each command is called in a time-out report, and whether the
// address it sends is a flash address (the signature read sends dummies).
struct command_name {
    std::uint8_t opcode;
    const char *name;
    bool at_address;
};
constexpr command_name COMMAND_NAMES[] = {
    {flash_op::PAGE_PROGRAM, "page program", true},
    {flash_op::READ, "read", true},
    {flash_op::WRITE_DISABLE, "write disable", false},
    {flash_op::READ_STATUS, "status read", false},
    {flash_op::WRITE_ENABLE, "write enable", false},
    {flash_op::READ_SIGNATURE, "signature read", false},
    {flash_op::READ_IDENTIFICATION, "identification read", false},
    {flash_op::SECTOR_ERASE, "sector erase", true},
};

// The frame on the wire, for the report of a byte transfer that times out.
const flash_frame *frame_in_progress = nullptr;

// Ends the tool: `step` waited `limit_ms` for `waited_for` ("the SPI
// transfer of", "the flash to finish") in `frame`, named with its address.
[[noreturn]] void report_frame_timeout(const char *step, std::uint32_t limit_ms, const char *waited_for,
                                       const flash_frame &frame)
{
    const char *name = "command";
    bool at_address = false;
    for (const command_name &c : COMMAND_NAMES) {
        if (c.opcode == frame.opcode) {
            name = c.name;
            at_address = c.at_address && frame.address;
        }
    }
    if (at_address)
        timeout_report(step, limit_ms, "%s the %s at 0x%06x", waited_for, name,
                       static_cast<unsigned>(*frame.address));
    timeout_report(step, limit_ms, "%s the %s", waited_for, name);
}

// One byte time of the SPI master.
void wait_spi_byte(const char *step)
{
    if (wait_reg_bit(reg::SPI_STATUS, SPI_BUSY, false, SPI_TRANSFER_LIMIT_MS))
        return;
    if (frame_in_progress != nullptr)
        report_frame_timeout(step, SPI_TRANSFER_LIMIT_MS, "the SPI transfer of", *frame_in_progress);
    timeout_report(step, SPI_TRANSFER_LIMIT_MS, "the SPI transfer");
}

void put_address(int address)
{
    const auto a = static_cast<std::uint32_t>(address);
    bs_sfm_put_byte(static_cast<std::uint8_t>(a >> 16));
    bs_sfm_put_byte(static_cast<std::uint8_t>(a >> 8));
    bs_sfm_put_byte(static_cast<std::uint8_t>(a));
}

void transfer(const flash_frame &frame)
{
    frame_in_progress = &frame;
    select_flash();
    bs_sfm_put_byte(frame.opcode);
    if (frame.address)
        put_address(*frame.address);
    for (const char byte : frame.out)
        bs_sfm_put_byte(static_cast<std::uint8_t>(byte));
    for (char &byte : frame.reply) {
        if (frame.stoppable && stop_signal() != 0) [[unlikely]]
            stop_point();
        byte = static_cast<char>(bs_sfm_get_byte());
    }
    deselect_flash();
    frame_in_progress = nullptr;
}

std::uint8_t read_one(std::uint8_t opcode, std::optional<int> address)
{
    char reply = 0;
    transfer({.opcode = opcode, .address = address, .reply = {&reply, 1}});
    return static_cast<std::uint8_t>(reply);
}

// A command that changes the flash: write enable, the frame, then the status
// polled until the program or erase is over; gives the last status.
std::uint8_t change_and_wait(const flash_frame &frame, const char *step)
{
    bs_sfm_write_enable();
    transfer(frame);
    poll_deadline deadline(FLASH_READY_LIMIT_MS);
    std::uint8_t status;
    while ((status = bs_sfm_read_status()) & STATUS_WIP) {
        if (deadline.expired())
            report_frame_timeout(step, deadline.limit_ms(), "the flash to finish", frame);
    }
    return status;
}

} // namespace

void bs_sfm_put_byte(std::uint8_t b)
{
    chip.wr_reg(reg::SPI_WRITE_DATA, static_cast<std::uint16_t>(SPI_SHIFT_OUT | b));
    wait_spi_byte(__func__);
}

std::uint8_t bs_sfm_get_byte()
{
    chip.wr_reg(reg::SPI_WRITE_DATA, SPI_CLOCK_IN);
    wait_spi_byte(__func__);
    return static_cast<std::uint8_t>(chip.rd_reg(reg::SPI_READ_DATA) & 0xFF);
}

void bs_sfm_write_enable()
{
    writes_enabled = true;
    transfer({.opcode = flash_op::WRITE_ENABLE});
}

void bs_sfm_write_disable()
{
    transfer({.opcode = flash_op::WRITE_DISABLE});
    writes_enabled = false;
}

std::uint8_t bs_sfm_read_status()
{
    return read_one(flash_op::READ_STATUS, std::nullopt);
}

std::uint8_t bs_sfm_read_signature()
{
    // Three dummy bytes stand where an address would.
    return read_one(flash_op::READ_SIGNATURE, 0);
}

flash_identification bs_sfm_read_identification()
{
    char reply[3] = {};
    transfer({.opcode = flash_op::READ_IDENTIFICATION, .reply = reply});
    return {static_cast<std::uint8_t>(reply[0]), static_cast<std::uint8_t>(reply[1]),
            static_cast<std::uint8_t>(reply[2])};
}

std::uint8_t bs_sfm_page_program(int address, const char *data)
{
    return change_and_wait({.opcode = flash_op::PAGE_PROGRAM, .address = address, .out = {data, PAGE_SIZE}}, __func__);
}

void bs_sfm_program_sector(int address, const char *buffer)
{
    std::printf("... programming sector (0x%06x)\n", static_cast<unsigned>(address));
    for (int offset = 0; offset < SECTOR_SIZE; offset += PAGE_SIZE)
        bs_sfm_page_program(address + offset, buffer + offset);
}

void bs_sfm_read(int address, int size, char *buffer)
{
    std::printf("... reading the serial flash memory (address=0x%06x, size=%d)\n",
                static_cast<unsigned>(address), size);
    bs_sfm_read_quietly(address, size, buffer);
    std::puts("... reading the serial flash memory --- done");
}

void bs_sfm_read_quietly(int address, int size, char *buffer)
{
    const std::size_t count = size > 0 ? static_cast<std::size_t>(size) : 0;
    transfer({.opcode = flash_op::READ, .address = address, .reply = {buffer, count}, .stoppable = true});
}

void bs_sfm_erase_sector(int address)
{
    std::printf("... erasing sector (0x%06x)\n", static_cast<unsigned>(address));
    change_and_wait({.opcode = flash_op::SECTOR_ERASE, .address = address}, __func__);
}

void bs_sfm_start()
{
    saved_spi_control = chip.rd_reg(reg::SPI_CONTROL);
    chip.wr_reg(reg::SPI_CHIP_SELECT, 0);
    chip.wr_reg(reg::SPI_CONTROL, 0);
    chip.wr_reg(reg::SPI_CONTROL, SPI_FLASH_ENABLE);
    stop_set_undo(bs_sfm_abandon);
}

void bs_sfm_end()
{
    stop_set_undo(nullptr);
    chip.wr_reg(reg::SPI_CONTROL, saved_spi_control);
}

void bs_sfm_abandon()
{
    if (frame_open)
        deselect_flash();
    if (writes_enabled)
        bs_sfm_write_disable();
    bs_sfm_end();
}
