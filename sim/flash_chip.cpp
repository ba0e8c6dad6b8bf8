/*
 * Emulates a serial NOR flash behind a single chip select. select starts a frame in the opcode
 * phase. Each transfer byte then advances a phase machine that follows the COMMANDS row for the
 * opcode: address bytes, then dummy bytes, then a data phase. deselect rejects a frame cut off in
 * its header, then runs the command's action, its trace line and counters and, for program and
 * erase, the busy period and the power-loss count. The image file opens on first use, which also
 * fixes the address mask, the signature and ID bytes, and the stuck addresses.
 */
#include "flash_chip.h"

#include "flash_parts.h"
#include "trace_file.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace sim {

const char *flash_chip::phase_name(phase p) const
{
    switch (p) {
    case phase::deselected: return "deselected";
    case phase::opcode: return "opcode";
    case phase::address: return "address";
    case phase::dummy: return "dummy";
    case phase::read_data: return "read data";
    case phase::sfdp_data: return "SFDP data";
    // Reached only once begin has found the command, so `_command` is set. A status reply is named
    // "status".
    case phase::reply: return _command->word;
    case phase::program_data: return "program data";
    case phase::complete: return "complete";
    }
    return "?";
}

// The direction the master must drive in each phase. transfer checks every byte against it.
constexpr bool flash_chip::master_sends(phase p)
{
    switch (p) {
    case phase::opcode:
    case phase::address:
    case phase::dummy:
    case phase::program_data:
        return true;
    case phase::deselected:
    case phase::read_data:
    case phase::sfdp_data:
    case phase::reply:
    case phase::complete:
        return false;
    }
    return false;
}

// Ties each array change to its busy time, its signal moment and the setting that counts it toward
// a power loss.
const flash_chip::change flash_chip::PROGRAM = {"program", PAGE_PROGRAM_NS, moment::program, &settings::power_loss_program};
const flash_chip::change flash_chip::ERASE = {"erase", SECTOR_ERASE_NS, moment::erase, &settings::power_loss_erase};

namespace {
constexpr unsigned FLASH = trace_event::FLASH;
constexpr unsigned STATUS = trace_event::STATUS;
} // namespace

// For example, 0xAB sends three dummy bytes before its one-byte reply, and 0x5A sends three
// address bytes and one dummy byte before the parameter data.
const flash_chip::command flash_chip::COMMANDS[] = {
    // opcode                        name                   trace word        trace   address dummy data phase           WEL    reply fill                         at deselect                    changes
    {flash_op::PAGE_PROGRAM,        "page program",        "program",        FLASH,  3, 0, phase::program_data, true,  nullptr,                           &flash_chip::program,        &PROGRAM},
    {flash_op::READ,                "read",                "read",           FLASH,  3, 0, phase::read_data,    false, nullptr,                           nullptr,                     nullptr},
    {flash_op::WRITE_DISABLE,       "write disable",       "write disable",  FLASH,  0, 0, phase::complete,     false, nullptr,                           &flash_chip::disable_writes, nullptr},
    {flash_op::READ_STATUS,         "read status",         "status",         STATUS, 0, 0, phase::reply,        false, &flash_chip::fill_status,         nullptr,                     nullptr},
    {flash_op::WRITE_ENABLE,        "write enable",        "write enable",   FLASH,  0, 0, phase::complete,     false, nullptr,                           &flash_chip::enable_writes,  nullptr},
    {flash_op::READ_SIGNATURE,      "read signature",      "signature",      FLASH,  0, 3, phase::reply,        false, &flash_chip::fill_signature,      nullptr,                     nullptr},
    {flash_op::READ_IDENTIFICATION, "read identification", "identification", FLASH,  0, 0, phase::reply,        false, &flash_chip::fill_identification, nullptr,                     nullptr},
    {flash_op::SECTOR_ERASE,        "sector erase",        "erase",          FLASH,  3, 0, phase::complete,     true,  nullptr,                           &flash_chip::erase,          &ERASE},
    {flash_op::READ_SFDP,           "read SFDP",           "sfdp",           FLASH,  3, 1, phase::sfdp_data,    false, nullptr,                           nullptr,                     nullptr},
};

// Linear search. An opcode not in the table gives nullptr, which begin reports.
const flash_chip::command *flash_chip::find(std::uint8_t op)
{
    for (const command &c : COMMANDS) {
        if (c.opcode == op)
            return &c;
    }
    return nullptr;
}

// The image is only constructed here. Its file opens later, on first demand, through open().
flash_chip::flash_chip(core &c) : _core(c), _settings(c.cfg), _image(c, c.cfg.flash_path, c.cfg.flash_size)
{
}

void flash_chip::open()
{
    _image.open();
    // The image size is taken as a power of two. A 1 MiB image gives the mask 0xFFFFF, and
    // countr_zero gives 20 (0x14) as the signature and the capacity byte.
    _mask = _image.size() - 1;
    const std::int32_t signature = _settings.signature;
    _signature = static_cast<std::uint8_t>(signature >= 0 ? signature : std::countr_zero(_image.size()));
    const std::int32_t id = _settings.identification;
    if (id >= 0) {
        // Most significant byte first, so 0x123456 becomes 0x12 0x34 0x56.
        _identification[0] = static_cast<std::uint8_t>(id >> 16);
        _identification[1] = static_cast<std::uint8_t>(id >> 8);
        _identification[2] = static_cast<std::uint8_t>(id);
    } else {
        // The default part: its manufacturer and memory type, the size's code.
        const flash_part &part = flash_parts().front();
        _identification[0] = part.identification[0];
        _identification[1] = part.identification[1];
        _identification[2] = static_cast<std::uint8_t>(std::countr_zero(_image.size()));
    }
    // Stuck addresses are folded with the mask so they compare equal to the masked addresses that
    // program() uses.
    for (std::uint32_t address : _settings.stuck)
        _stuck.push_back(address & _mask);
}

int flash_chip::hold_image()
{
    // Either entry point may be the first to touch the image, so each one opens it if needed.
    if (!_image.is_open())
        open();
    return _image.hold();
}

std::span<std::uint8_t> flash_chip::array()
{
    if (!_image.is_open())
        open();
    return {_image.bytes(), _image.size()};
}

void flash_chip::select()
{
    // Header counters are reset in begin. Only the frame's byte counts and recording start here.
    _phase = phase::opcode;
    _frame_out = 0;
    _frame_in = 0;
    if (_core.log.record)
        _frame.clear();
}

void flash_chip::deselect()
{
    phase last = _phase;
    _phase = phase::deselected;
    // The phase leaves opcode as soon as the first byte arrives, so a select followed straight by
    // a deselect is neither logged nor executed.
    if (last == phase::opcode)
        return;  // nothing was sent in this frame
    if (_core.log.record) {
        _core.log.events.push_back(event{event_kind::flash_frame, _frame_out, _frame_in, std::move(_frame)});
        // The moved-from vector is reset explicitly before the next frame appends to it.
        _frame = {};
    }
    execute(last);
}

std::uint8_t flash_chip::transfer(bool shift_out, std::uint8_t out)
{
    if (_core.log.record) {
        // A byte clocked in is recorded as 0, which is what the master sends.
        _frame.push_back(shift_out ? out : 0);
        ++(shift_out ? _frame_out : _frame_in);
    }
    if (_phase == phase::deselected)
        _core.violation("SPI transfer with the flash deselected");
    if (_phase == phase::complete)
        _core.violation("flash %s (0x%02x): %s 0x%02x after the command was complete", _command->name, _op,
                        shift_out ? "byte" : "clocked-in byte", shift_out ? out : 0);
    if (shift_out != master_sends(_phase))
        wrong_direction(shift_out);
    switch (_phase) {
    case phase::opcode:
        begin(out);
        break;
    case phase::address:
        // Address bytes build up most significant first: 0x01 0x02 0x03 gives 0x010203.
        _start = _start << 8 | out;
        if (++_phase_bytes == _command->address_bytes)
            next_phase();
        break;
    case phase::dummy:
        if (++_phase_bytes == _command->dummy_bytes)
            next_phase();
        break;
    case phase::read_data: {
        std::uint8_t b = _image.bytes()[_address];
        // Reading past the last byte wraps to address 0.
        _address = (_address + 1) & _mask;
        ++_data_bytes;
        ++_core.counts.flash_bytes_read;
        return b;
    }
    case phase::sfdp_data: {
        const std::vector<std::uint8_t> &sfdp = _settings.sfdp;
        // The parameter address is not masked. Bytes past the table read 0xFF.
        const std::uint8_t b = _address < sfdp.size() ? sfdp[_address] : 0xFF;
        ++_address;
        ++_data_bytes;
        return b;
    }
    case phase::reply:
        // The reply repeats. Five bytes clocked in after 0x9F give id0 id1 id2 id0 id1.
        return _reply[_data_bytes++ % _reply_length];
    case phase::program_data:
        // 256 bytes fill the page. The 257th byte is a violation rather than a wrap.
        if (_data_bytes == PAGE_SIZE)
            _core.violation("flash page program at 0x%06x: data byte %u wraps the page (more than %u bytes in one program)",
                            _start, _data_bytes + 1, PAGE_SIZE);
        _page[_data_bytes++] = out;
        break;
    case phase::deselected:
    case phase::complete:
        break;
    }
    // Phases in which the master sends return 0xFF on the chip's output.
    return 0xFF;
}

void flash_chip::wrong_direction(bool shift_out) const
{
    if (shift_out)
        _core.violation("flash %s (0x%02x): byte shifted out in the %s phase, where the master must clock bytes in",
                        _command->name, _op, phase_name(_phase));
    // In the opcode phase no command is known yet, so this message names none.
    if (_phase == phase::opcode)
        _core.violation("flash frame: byte clocked in where the opcode must be shifted out");
    _core.violation("flash %s (0x%02x): byte clocked in during the %s phase, where the master must shift bytes out",
                    _command->name, _op, phase_name(_phase));
}

void flash_chip::begin(std::uint8_t op)
{
    // The image must be open before the mask is used in the address phase.
    if (!_image.is_open())
        open();
    _op = op;
    _start = 0;
    _phase_bytes = 0;
    _data_bytes = 0;
    // A busy chip answers its status and nothing else.
    if (_wip && op != flash_op::READ_STATUS)
        _core.violation("flash opcode 0x%02x while a program or erase is in progress (only 0x05 is accepted)", op);
    _command = find(op);
    if (_command == nullptr)
        _core.violation("unknown flash opcode 0x%02x", op);
    // A DataFlash part reads, identifies itself and answers 0xAB; its
    // status, program and erase commands are others.
    if (_settings.dataflash && op != flash_op::READ && op != flash_op::READ_IDENTIFICATION &&
        op != flash_op::READ_SIGNATURE && op != flash_op::READ_SFDP)
        _core.violation("flash %s (0x%02x) sent to a DataFlash part, which takes other commands", _command->name, op);
    // Every opcode leaves the opcode phase here, which deselect relies on.
    next_phase();
}

// On from the opcode, the address or the dummy bytes once they are whole:
// to the command's next part, in the order address, dummy, data.
void flash_chip::next_phase()
{
    // Header order: 0x5A goes opcode, address (3 bytes), dummy (1 byte), then sfdp_data. 0xAB goes
    // opcode, dummy (3 bytes), then reply.
    if (_phase == phase::opcode && _command->address_bytes != 0) {
        _phase = phase::address;
        return;
    }
    if (_phase == phase::address) {
        // An address in the array wraps at its end; one in the parameter
        // space is its own.
        if (_command->data != phase::sfdp_data)
            _start &= _mask;
        // The running address starts from the sent address, after masking for array reads.
        _address = _start;
    }
    // Without the dummy-phase test, finishing the dummy bytes would start the dummy phase again.
    if (_phase != phase::dummy && _command->dummy_bytes != 0) {
        _phase = phase::dummy;
        _phase_bytes = 0;
        return;
    }
    _phase = _command->data;
    if (_phase == phase::reply)
        (this->*_command->fill)();
    else if (_phase == phase::read_data)
        _core.signals.passed(moment::read);
}

// One status poll.  A program or erase is over once its device time has
// passed, or, with counted busy polls (EPDSIM_BUSY flash=N), after N polls
// that still showed it in progress.
std::uint8_t flash_chip::poll()
{
    // With never_ready, WIP stays set forever. With busy polls set to 2, the first two polls still
    // show WIP and the third clears it. With 0, the first poll clears it.
    if (_wip && !_settings.never_ready) {
        if (_settings.busy_polls) {
            if (_busy_polls > 0)
                --_busy_polls;
            else
                set_wip(false);
        } else if (_core.clock.now >= _busy_until_ns) {
            set_wip(false);
        }
        if (!_wip)
            _wel = false;
    }
    return status();
}

void flash_chip::execute(phase last)
{
    // A frame cut off in its address or dummy bytes is a violation. A frame that reached its data
    // phase executes, whatever amount of data it carried.
    switch (last) {
    case phase::deselected:
    case phase::opcode:
        return;
    case phase::address:
        _core.violation("flash %s (0x%02x) deselected after %u of its %u address bytes", _command->name, _op,
                        _phase_bytes, _command->address_bytes);
    case phase::dummy:
        _core.violation("flash %s (0x%02x) deselected after %u of its %u dummy bytes", _command->name, _op,
                        _phase_bytes, _command->dummy_bytes);
    case phase::read_data:
    case phase::sfdp_data:
    case phase::reply:
    case phase::program_data:
    case phase::complete:
        break;
    }
    if (_command->needs_write_enable && !_wel)
        _core.violation("flash %s at 0x%06x without write enable (WEL is 0)", _command->name, _start);
    if (_command->action != nullptr)
        (this->*_command->action)();
    // A command that reached the array read or wrote the file only if the
    // file still had all of it.
    if (_command->data == phase::read_data || _command->changes != nullptr)
        _image.check_whole();
    // The trace comes after the action, so an erase shows its sector-aligned address.
    if (_core.outputs.traces(_command->trace_kind))
        trace_command();
    ++_core.counts.flash_commands[_op];
    // The busy period and the power-loss count come after the trace line, so the trace is written
    // before the run can end.
    if (_command->changes != nullptr)
        finish_change(*_command->changes);
    _core.outputs.command_done();
}

void flash_chip::trace_command() const
{
    char line[96];
    std::size_t length = 0;
    // snprintf returns the length it wanted. Clamping to 95 keeps `line + length` inside the
    // buffer when a line is truncated.
    auto add = [&](int written) {
        if (written > 0)
            length = std::min(sizeof line - 1, length + static_cast<std::size_t>(written));
    };
    add(std::snprintf(line, sizeof line, "flash 0x%02x %s", _op, _command->word));
    if (_command->address_bytes != 0)
        add(std::snprintf(line + length, sizeof line - length, " 0x%06x", _start));
    if (_command->data == phase::read_data || _command->data == phase::sfdp_data ||
        _command->data == phase::program_data)
        add(std::snprintf(line + length, sizeof line - length, " %u", _data_bytes));
    if (_command->data == phase::reply) {
        add(std::snprintf(line + length, sizeof line - length, " 0x"));
        for (unsigned i = 0; i < _reply_length; ++i)
            add(std::snprintf(line + length, sizeof line - length, "%02x", _reply[i]));
    }
    _core.outputs.trace_line("%s", line);
}

void flash_chip::enable_writes()
{
    _wel = true;
}

void flash_chip::disable_writes()
{
    _wel = false;
}

// Replies, filled when the command's header is whole; a longer frame
// repeats them.
void flash_chip::fill_status()
{
    // Polling here means each status read can end a busy period.
    _reply[0] = poll();
    _reply_length = 1;
}

void flash_chip::fill_signature()
{
    _reply[0] = _signature;
    _reply_length = 1;
}

void flash_chip::fill_identification()
{
    std::memcpy(_reply, _identification, sizeof _identification);
    _reply_length = sizeof _identification;
}

bool flash_chip::stuck(std::uint32_t address) const
{
    return std::find(_stuck.begin(), _stuck.end(), address) != _stuck.end();
}

void flash_chip::program()
{
    std::uint8_t *bytes = _image.bytes();
    // Data wraps within the page. Starting at offset 0xF0, 32 bytes fill 0xF0 to 0xFF and then
    // 0x00 to 0x0F of the same page.
    std::uint32_t page = _start & ~(PAGE_SIZE - 1);
    std::uint32_t offset = _start & (PAGE_SIZE - 1);
    // With the flash-no-erase fault, erase leaves the array alone, and this missing-erase check is
    // skipped.
    bool checked = !_settings.no_erase;
    bool any_stuck = !_stuck.empty();
    if (checked) {
        for (std::uint32_t i = 0; i < _data_bytes; ++i) {
            std::uint32_t at = page | ((offset + i) & (PAGE_SIZE - 1));
            std::uint8_t wanted = _page[i];
            std::uint8_t old = bytes[at];
            // A bit wanted as 1 where the old byte has 0 needs an erase. For 0x0F over 0xF0,
            // wanted & ~old is 0x0F. Stuck bytes are exempt.
            if ((wanted & ~old) != 0 && !(any_stuck && stuck(at)))
                _core.violation("flash page program at 0x%06x needs a 0 bit turned into 1 at 0x%06x "
                                "(0x%02x over 0x%02x): missing erase",
                                _start, at, wanted, old);
        }
    }
    for (std::uint32_t i = 0; i < _data_bytes; ++i) {
        std::uint32_t at = page | ((offset + i) & (PAGE_SIZE - 1));
        if (!(any_stuck && stuck(at)))
            bytes[at] &= _page[i];
    }
    _core.counts.flash_bytes_programmed += _data_bytes;
}

// The trace names the sector erased.
void flash_chip::erase()
{
    // The address is aligned down to its sector: 0x012345 becomes 0x010000.
    _start &= ~(SECTOR_SIZE - 1);
    if (!_settings.no_erase)
        std::memset(_image.bytes() + _start, 0xFF, SECTOR_SIZE);
}

void flash_chip::finish_change(const change &c)
{
    set_wip(true);
    // Both ways of ending the busy period are armed. poll uses only the one that the settings
    // select.
    _busy_polls = _settings.busy_polls.value_or(0);
    _busy_until_ns = _core.clock.now + c.busy_ns;
    const auto at = static_cast<unsigned>(c.done);
    // Counted per moment, so programs and erases count separately. A setting of 0 never matches,
    // because the count here is at least 1.
    if (++_changes_done[at] == _settings.*c.power_loss_after) {
        // The image is synced first, so the file holds this change when the power is lost.
        _image.sync();
        char line[64];
        std::snprintf(line, sizeof line, "sim: power lost after %s %u\n", c.what, _changes_done[at]);
        _core.power_loss(line);
    }
    _core.signals.passed(c.done);
}

void flash_chip::set_wip(bool wip)
{
    _wip = wip;
    // The busy wire follows WIP on every change.
    _core.outputs.change(wire::flash_busy, wip ? 1 : 0);
}

} // namespace sim
