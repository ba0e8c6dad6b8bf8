// The serial flash behind the controller's SPI master: its geometry, its
// commands, one function per command, and the stretch of flash access.
#pragma once

#include <cstdint>

#include "stop.h"

constexpr int SECTOR_SIZE = 65536;
constexpr int PAGE_SIZE = 256;
constexpr std::int64_t FLASH_ADDRESS_SPACE = 0x1000000;  // 24-bit addresses on the wire

// A serial flash command: the opcode on the wire, the name the hardware
// model gives it (time-out reports name the command with it), and whether
// the address it sends is a flash address (the read signature command sends
// dummy bytes where an address would be).
struct flash_command {
    std::uint8_t opcode;
    const char *name;
    bool at_address;
};

// The commands the driver sends, one row each.
namespace flash_op {
inline constexpr flash_command PAGE_PROGRAM{0x02, "page program", true};
inline constexpr flash_command READ{0x03, "read", true};
inline constexpr flash_command WRITE_DISABLE{0x04, "write disable", false};
inline constexpr flash_command READ_STATUS{0x05, "read status", false};
inline constexpr flash_command WRITE_ENABLE{0x06, "write enable", false};
inline constexpr flash_command READ_SIGNATURE{0xAB, "read signature", false};
inline constexpr flash_command READ_IDENTIFICATION{0x9F, "read identification", false};
inline constexpr flash_command SECTOR_ERASE{0xD8, "sector erase", true};
// Its address is one in the parameter space, not in the flash.
inline constexpr flash_command READ_SFDP{0x5A, "read SFDP", true};
} // namespace flash_op

// Status register bits.
constexpr std::uint8_t STATUS_WIP = 0x01;  // write in progress: a program or erase is not over

// How far a piece of flash work has got, for the report of a run that a
// signal stops (see stop.h).
class flash_progress {
public:
    virtual void report_stop(const char *signal_name) const = 0;

protected:
    flash_progress() = default;
    ~flash_progress() = default;
    flash_progress(const flash_progress &) = default;
    flash_progress &operator=(const flash_progress &) = default;
};

struct flash_frame;
class flash_journal;

// One stretch of flash work, made by the mode that does it and passed to
// every flash command: the SPI control to give back at its end, what a stop
// must close on the bus (a command frame on the wire, writes enabled since
// the last write disable) and the progress of the work.  From its making
// until end or abandon it is the work a stop ends.
class flash_session final : public stoppable_work {
public:
    enum class access {
        // Saves the SPI control, resets the chip select and enables the
        // flash interface; a stop closes what is open and restores the
        // control.
        begin,
        // Uses the flash interface as the bring-up left it: nothing to
        // restore, and a stop leaves the bus as it is.
        as_brought_up,
    };
    explicit flash_session(access how);
    ~flash_session();
    flash_session(const flash_session &) = delete;
    flash_session &operator=(const flash_session &) = delete;

    // Restores the SPI control saved at the start (begin only); no longer
    // the work a stop ends.
    void end();
    // Ends flash access early and quietly, as every error inside flash
    // work does: closes an open frame, disables writes if they are enabled
    // (unless the flash is still busy with a program or erase, and takes
    // nothing but its status: its write enable ends with the work; or the
    // SPI master is stuck and takes no byte), then end.  The journal stays
    // when a sector may not be whole.
    void abandon();
    // The same, for a flash found still busy.
    void abandon_busy();

    // The progress a stop reports from now on; null: nothing changed yet.
    void set_progress(const flash_progress *progress) { _progress = progress; }

    // The journal of this run's sector rewrites; null: none.
    void set_journal(flash_journal *journal) { _journal = journal; }
    flash_journal *journal() const { return _journal; }

    void undo() override;
    bool report_stop(const char *signal_name) const override;

private:
    friend struct flash_wire;
    void close_wire();
    void settle_journal();

    access _access;
    std::uint16_t _saved_spi_control = 0;
    const flash_frame *_frame = nullptr;  // the frame on the wire, selected until it ends
    bool _writes_enabled = false;
    const flash_progress *_progress = nullptr;
    flash_journal *_journal = nullptr;
    bool _closing = false;       // flash access is being abandoned
    bool _flash_busy = false;    // a program or erase that never ended
    bool _master_stuck = false;  // an SPI byte that never ended
};

// SPI byte transfers.
void bs_sfm_put_byte(flash_session &session, std::uint8_t b);
std::uint8_t bs_sfm_get_byte(flash_session &session);

// The JEDEC identification: manufacturer, memory type, capacity code.
struct flash_identification {
    std::uint8_t manufacturer;
    std::uint8_t memory_type;
    std::uint8_t capacity;
};

// One function per flash command.
void bs_sfm_write_enable(flash_session &session);
void bs_sfm_write_disable(flash_session &session);
std::uint8_t bs_sfm_read_status(flash_session &session);
std::uint8_t bs_sfm_read_signature(flash_session &session);
flash_identification bs_sfm_read_identification(flash_session &session);
// The part's discoverable parameters from `address` on: one frame.
void bs_sfm_read_sfdp(flash_session &session, int address, int size, char *buffer);
std::uint8_t bs_sfm_page_program(flash_session &session, int address, const char *data);
void bs_sfm_program_sector(flash_session &session, int address, const char *buffer);
void bs_sfm_read(flash_session &session, int address, int size, char *buffer);
// The same read without its two progress lines, for the checks that read
// back what a wipe changed.
void bs_sfm_read_quietly(flash_session &session, int address, int size, char *buffer);
void bs_sfm_erase_sector(flash_session &session, int address);
// The same erase without its line, for the journal's sectors.
void bs_sfm_erase_sector_quietly(flash_session &session, int address);
