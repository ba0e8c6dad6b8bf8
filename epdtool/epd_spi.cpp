// SPI byte transfers through the controller's SPI master, and one function
// per serial flash command.
#include <cstdio>

#include "epd.h"
#include "epd_chip.h"
#include "fatal.h"
#include "poll_deadline.h"
#include "stop.h"

namespace {

constexpr std::uint16_t SPI_SHIFT_OUT = 0x0100;
constexpr std::uint16_t SPI_CLOCK_IN = 0x0000;
// Bit index rather than a mask, because wait_reg_bit takes a bit number: 1 << 3 = 0x0008.
constexpr unsigned SPI_BUSY_BIT = 3;
constexpr std::uint16_t SPI_FLASH_ENABLE = 0x0019;

// SPI control as found when flash access began.
std::uint16_t saved_spi_control = 0;

// What a stop must close: a command frame in progress, writes enabled since
// the last write disable.
bool frame_open = false;
// Set before the write-enable frame goes out, so a stop that lands inside that frame still sends a
// write disable.
bool writes_enabled = false;

// Marks the frame open, so abort_flash_access knows it must deselect.
void select_flash()
{
    chip.wr_reg(REG_SPI_CHIP_SELECT, 1);
    frame_open = true;
}

void deselect_flash()
{
    chip.wr_reg(REG_SPI_CHIP_SELECT, 0);
    frame_open = false;
}

// Ends flash access early, as bs_sfm_end would, for a run that stops.
void abort_flash_access()
{
    // The open frame is deselected first, so the write disable goes out as a frame of its own.
    // bs_sfm_end then clears the undo hook and restores SPI control.
    if (frame_open)
        deselect_flash();
    if (writes_enabled)
        bs_sfm_write_disable();
    bs_sfm_end();
}

void put_address(int address)
{
    // Sends 24 bits, most significant first: 0x012345 goes out as 0x01, 0x23, 0x45. Bits above 23
    // are dropped by the byte casts.
    const auto a = static_cast<std::uint32_t>(address);
    bs_sfm_put_byte(static_cast<std::uint8_t>(a >> 16));
    bs_sfm_put_byte(static_cast<std::uint8_t>(a >> 8));
    bs_sfm_put_byte(static_cast<std::uint8_t>(a));
}

// Polls the status register until the program or erase in progress is over.
std::uint8_t wait_flash_ready(const char *step)
{
    poll_deadline deadline(FLASH_READY_LIMIT_MS);
    std::uint8_t status;
    // Each poll is a full status frame. error_report does not return, so an expired deadline ends
    // the tool inside the loop.
    while ((status = bs_sfm_read_status()) & SFM_STATUS_BUSY) {
        if (deadline.expired())
            error_report("[%s] !!! ERROR: timed out after %u ms waiting for the flash to finish", step,
                         static_cast<unsigned>(deadline.limit_ms()));
    }
    return status;
}

} // namespace

void bs_sfm_put_byte(std::uint8_t b)
{
    // The shift-out flag is ORed with the byte: 0xAB becomes 0x01AB. The call then waits for the
    // busy bit to read 0.
    chip.wr_reg(REG_SPI_WRITE_DATA, static_cast<std::uint16_t>(SPI_SHIFT_OUT | b));
    wait_reg_bit(REG_SPI_STATUS, SPI_BUSY_BIT, 0, "bs_sfm_put_byte", "the SPI transfer",
                 SPI_TRANSFER_LIMIT_MS);
}

std::uint8_t bs_sfm_get_byte()
{
    // Writing 0 clocks one byte in. After the busy bit clears, the low byte of the read-data
    // register holds it.
    chip.wr_reg(REG_SPI_WRITE_DATA, SPI_CLOCK_IN);
    wait_reg_bit(REG_SPI_STATUS, SPI_BUSY_BIT, 0, "bs_sfm_get_byte", "the SPI transfer",
                 SPI_TRANSFER_LIMIT_MS);
    return static_cast<std::uint8_t>(chip.rd_reg(REG_SPI_READ_DATA) & 0xFF);
}

void bs_sfm_write_enable()
{
    writes_enabled = true;
    select_flash();
    bs_sfm_put_byte(SFM_WRITE_ENABLE);
    deselect_flash();
}

void bs_sfm_write_disable()
{
    select_flash();
    bs_sfm_put_byte(SFM_WRITE_DISABLE);
    deselect_flash();
    // Cleared only after the disable frame is complete, so a stop before that point still sends a
    // disable.
    writes_enabled = false;
}

std::uint8_t bs_sfm_read_status()
{
    select_flash();
    bs_sfm_put_byte(SFM_READ_STATUS);
    std::uint8_t status = bs_sfm_get_byte();
    deselect_flash();
    return status;
}

std::uint8_t bs_sfm_read_signature()
{
    select_flash();
    bs_sfm_put_byte(SFM_READ_SIGNATURE);
    // Three zero bytes follow the opcode before the single reply byte is clocked in.
    for (int dummy = 0; dummy < 3; ++dummy)
        bs_sfm_put_byte(0x00);
    std::uint8_t signature = bs_sfm_get_byte();
    deselect_flash();
    return signature;
}

std::uint8_t bs_sfm_page_program(int address, const char *data)
{
    // Write enable goes out as its own frame before the program frame. Exactly PAGE_SIZE bytes are
    // taken from data, and the result is the status read once the busy bit is clear.
    bs_sfm_write_enable();
    select_flash();
    bs_sfm_put_byte(SFM_PAGE_PROGRAM);
    put_address(address);
    for (int i = 0; i < PAGE_SIZE; ++i)
        bs_sfm_put_byte(static_cast<std::uint8_t>(data[i]));
    deselect_flash();
    return wait_flash_ready("bs_sfm_page_program");
}

void bs_sfm_program_sector(int address, const char *buffer)
{
    std::printf("... programming sector (0x%06x)\n", static_cast<unsigned>(address));
    // 65536 / 256 = 256 page programs, each one waiting for the flash to finish.
    for (int offset = 0; offset < SECTOR_SIZE; offset += PAGE_SIZE)
        bs_sfm_page_program(address + offset, buffer + offset);
}

void bs_sfm_read(int address, int size, char *buffer)
{
    std::printf("... reading the serial flash memory (address=0x%06x, size=%d)\n",
                static_cast<unsigned>(address), size);
    select_flash();
    bs_sfm_put_byte(SFM_READ);
    put_address(address);
    for (int i = 0; i < size; ++i) {
        // A pending stop is acted on between bytes while the frame is still open; frame_open tells
        // the undo hook to deselect.
        if (stop_signal() != 0) [[unlikely]]
            stop_point();
        buffer[i] = static_cast<char>(bs_sfm_get_byte());
    }
    deselect_flash();
    std::puts("... reading the serial flash memory --- done");
}

void bs_sfm_erase_sector(int address)
{
    std::printf("... erasing sector (0x%06x)\n", static_cast<unsigned>(address));
    // Write enable first; the erase frame carries only the opcode and the address, and the wait
    // polls status until the flash is no longer busy.
    bs_sfm_write_enable();
    select_flash();
    bs_sfm_put_byte(SFM_SECTOR_ERASE);
    put_address(address);
    deselect_flash();
    wait_flash_ready("bs_sfm_erase_sector");
}

void bs_sfm_start()
{
    // The current control value is saved for bs_sfm_end. The chip select is dropped and control is
    // cleared before the flash interface is turned on, and abort_flash_access then becomes the
    // stop's undo.
    saved_spi_control = chip.rd_reg(REG_SPI_CONTROL);
    chip.wr_reg(REG_SPI_CHIP_SELECT, 0);
    chip.wr_reg(REG_SPI_CONTROL, 0);
    chip.wr_reg(REG_SPI_CONTROL, SPI_FLASH_ENABLE);
    stop_set_undo(abort_flash_access);
}

void bs_sfm_end()
{
    // The undo hook is cleared before control is restored, so a stop from here on does not run
    // abort_flash_access.
    stop_set_undo(nullptr);
    chip.wr_reg(REG_SPI_CONTROL, saved_spi_control);
}
