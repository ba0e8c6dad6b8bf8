// A serial NOR flash of the classic M25P kind, as seen through one chip
// select: every frame from select to deselect runs through an explicit
// phase machine; program and erase execute at deselect.
#pragma once

#include "core.h"
#include "flash_image.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

namespace flash_op {
constexpr std::uint8_t PAGE_PROGRAM = 0x02;
constexpr std::uint8_t READ = 0x03;
constexpr std::uint8_t WRITE_DISABLE = 0x04;
constexpr std::uint8_t READ_STATUS = 0x05;
constexpr std::uint8_t WRITE_ENABLE = 0x06;
constexpr std::uint8_t READ_SIGNATURE = 0xAB;
constexpr std::uint8_t READ_IDENTIFICATION = 0x9F;
constexpr std::uint8_t SECTOR_ERASE = 0xD8;
constexpr std::uint8_t READ_SFDP = 0x5A;
} // namespace flash_op

constexpr std::uint8_t STATUS_WIP = 0x01;
constexpr std::uint8_t STATUS_WEL = 0x02;
constexpr std::uint32_t PAGE_SIZE = 256;
constexpr std::uint32_t SECTOR_SIZE = 65536;

class flash_chip {
public:
    // What the configuration says of the part, read once.
    struct settings {
        explicit settings(const config &cfg)
            : signature(cfg.flash_signature), identification(cfg.flash_id), stuck(cfg.fault.flash_stuck),
              busy_polls(cfg.flash_busy), never_ready(cfg.fault.flash_busy), no_erase(cfg.fault.flash_no_erase),
              power_loss_erase(cfg.fault.power_loss_erase), power_loss_program(cfg.fault.power_loss_program),
              sfdp(cfg.flash_sfdp), dataflash(cfg.flash_dataflash)
        {
        }
        std::int32_t signature;       // negative: of the image's size
        std::int32_t identification;  // negative: the default part's, of the image's size
        std::vector<std::uint32_t> stuck;
        std::optional<unsigned> busy_polls;  // none: busy on device time
        bool never_ready;
        bool no_erase;
        std::uint32_t power_loss_erase;
        std::uint32_t power_loss_program;
        std::vector<std::uint8_t> sfdp;  // the parameters from address 0; 0xFF past them
        bool dataflash;
    };

    explicit flash_chip(core &c);

    void select();
    void deselect();
    // One byte time: `shift_out` is true when the master sends `out`, false
    // when it clocks a byte in (sending 0x00).  Gives the byte on the chip's output.
    std::uint8_t transfer(bool shift_out, std::uint8_t out);

    std::span<std::uint8_t> array();
    // The device-wide hold: see flash_image::hold.
    int hold_image();
    std::uint8_t status() const { return (_wip ? STATUS_WIP : 0) | (_wel ? STATUS_WEL : 0); }

private:
    // Where a frame stands.  A command's data phase is one of read_data to
    // program_data; program_data is the only one in which the master sends.
    enum class phase : std::uint8_t {
        deselected,
        opcode,
        address,       // address bytes, most significant first
        dummy,         // dummy bytes before the data
        read_data,     // the array from the address on, wrapping at its end
        sfdp_data,     // the parameters from the address on, 0xFF past their end
        reply,         // the command's reply buffer, filled when its header is whole, repeated
        program_data,  // up to one page for the page buffer
        complete,      // nothing more may follow
    };
    const char *phase_name(phase p) const;
    static constexpr bool master_sends(phase p);

    // A command that changes the array: what a power loss calls it, how
    // long the flash stays busy after it, the moment it completes, and the
    // fault that cuts the power after the N-th one.
    struct change {
        const char *what;
        std::uint64_t busy_ns;
        moment done;
        std::uint32_t settings::*power_loss_after;
    };
    static const change PROGRAM;
    static const change ERASE;

    // One row a command: how its frame is built, what it does, and its trace
    // line, "flash 0x<opcode> <word>" followed by what the frame carried: the
    // address (for an erase, of its sector), the number of data bytes, the
    // reply.  The word also names the reply phase in refusals.
    struct command {
        std::uint8_t opcode;
        const char *name;
        const char *word;
        unsigned trace_kind;          // a trace_event bit
        std::uint8_t address_bytes;
        std::uint8_t dummy_bytes;
        phase data;                   // the data phase, or complete for none
        bool needs_write_enable;
        void (flash_chip::*fill)();   // for a reply: fills the reply buffer once the header is whole
        void (flash_chip::*action)(); // at deselect, before the trace line; may be null
        const change *changes;        // for a program or erase, after the trace line
    };
    static const command COMMANDS[];
    static const command *find(std::uint8_t op);

    core &_core;
    const settings _settings;
    flash_image _image;
    std::uint32_t _mask = 0;
    std::uint8_t _signature = 0;
    std::uint8_t _identification[3] = {};
    std::vector<std::uint32_t> _stuck;

    phase _phase = phase::deselected;
    std::uint8_t _op = 0;
    const command *_command = nullptr;  // the row of `_op` once it is known
    std::uint8_t _reply[8] = {};
    unsigned _reply_length = 0;
    unsigned _phase_bytes = 0;    // address or dummy bytes so far
    std::uint32_t _start = 0;     // address sent with the command
    std::uint32_t _address = 0;   // running read address
    std::uint32_t _data_bytes = 0;
    std::uint8_t _page[PAGE_SIZE] = {};

    bool _wip = false;
    bool _wel = false;
    unsigned _busy_polls = 0;          // with counted busy polls: in-progress polls still to show
    std::uint64_t _busy_until_ns = 0;  // on device time: when the program or erase is over
    std::uint32_t _changes_done[MOMENT_COUNT] = {};  // programs and erases so far, by their moment

    std::vector<std::uint8_t> _frame;  // recorded bytes of the frame
    std::uint32_t _frame_out = 0;
    std::uint32_t _frame_in = 0;

    void open();
    void begin(std::uint8_t op);
    void next_phase();
    std::uint8_t poll();
    void execute(phase last);
    void trace_command() const;
    void enable_writes();
    void disable_writes();
    void fill_status();
    void fill_signature();
    void fill_identification();
    void program();
    void erase();
    // The flash goes busy after a program or erase; the N-th one set by a
    // power-loss fault ends the run.
    void finish_change(const change &c);
    bool stuck(std::uint32_t address) const;
    void set_wip(bool wip);
    [[noreturn]] void wrong_direction(bool shift_out) const;
};

} // namespace sim
