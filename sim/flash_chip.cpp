#include "flash_chip.h"

#include "trace_file.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

const char *command_name(std::uint8_t op)
{
    switch (op) {
    case flash_op::PAGE_PROGRAM: return "page program";
    case flash_op::READ: return "read";
    case flash_op::WRITE_DISABLE: return "write disable";
    case flash_op::READ_STATUS: return "read status";
    case flash_op::WRITE_ENABLE: return "write enable";
    case flash_op::READ_SIGNATURE: return "read signature";
    case flash_op::SECTOR_ERASE: return "sector erase";
    default: return "unknown";
    }
}

} // namespace

flash_chip::flash_chip(core &c) : _core(c), _image(c)
{
}

void flash_chip::open()
{
    _image.open();
    _mask = _image.size() - 1;
    _signature = static_cast<std::uint8_t>(std::countr_zero(_image.size()));
    for (std::uint32_t address : _core.cfg.fault.flash_stuck)
        _stuck.push_back(address & _mask);
}

int flash_chip::hold_image()
{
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
    _phase = phase::opcode;
    _frame_out = 0;
    _frame_in = 0;
    if (_core.record)
        _frame.clear();
}

void flash_chip::deselect()
{
    phase last = _phase;
    _phase = phase::deselected;
    if (last == phase::opcode)
        return;  // nothing was sent in this frame
    if (_core.record) {
        _core.log.push_back(event{event_kind::flash_frame, _frame_out, _frame_in, std::move(_frame)});
        _frame = {};
    }
    execute(last);
}

std::uint8_t flash_chip::transfer(bool shift_out, std::uint8_t out)
{
    if (_core.record) {
        _frame.push_back(shift_out ? out : 0);
        ++(shift_out ? _frame_out : _frame_in);
    }
    switch (_phase) {
    case phase::opcode:
        if (!shift_out)
            wrong_direction(shift_out);
        begin(out);
        return 0xFF;
    case phase::address:
        if (!shift_out)
            wrong_direction(shift_out);
        _start = _start << 8 | out;
        if (++_address_bytes == 3)
            address_complete();
        return 0xFF;
    case phase::dummy:
        if (!shift_out)
            wrong_direction(shift_out);
        if (++_address_bytes == 3)
            _phase = phase::signature_out;
        return 0xFF;
    case phase::read_data: {
        if (shift_out)
            wrong_direction(shift_out);
        std::uint8_t b = _image.bytes()[_address];
        _address = (_address + 1) & _mask;
        ++_data_bytes;
        ++_core.count.flash_bytes_read;
        return b;
    }
    case phase::status_out:
        if (shift_out)
            wrong_direction(shift_out);
        ++_data_bytes;
        return _frame_status;
    case phase::signature_out:
        if (shift_out)
            wrong_direction(shift_out);
        ++_data_bytes;
        return _signature;
    case phase::program_data:
        if (!shift_out)
            wrong_direction(shift_out);
        if (_data_bytes == FLASH_PAGE)
            _core.violation("flash page program at 0x%06x: data byte %u wraps the page (more than %u bytes in one program)",
                            _start, _data_bytes + 1, FLASH_PAGE);
        _page[_data_bytes++] = out;
        return 0xFF;
    case phase::complete:
        _core.violation("flash %s (0x%02x): %s 0x%02x after the command was complete",
                        command_name(_op), _op, shift_out ? "byte" : "clocked-in byte", shift_out ? out : 0);
    case phase::deselected:
        break;
    }
    _core.violation("SPI transfer with the flash deselected");
}

void flash_chip::wrong_direction(bool shift_out) const
{
    static constexpr const char *PHASE[] = {"deselected", "opcode", "address", "dummy", "read data",
                                            "status", "signature", "program data", "complete"};
    const char *where = PHASE[static_cast<int>(_phase)];
    if (shift_out)
        _core.violation("flash %s (0x%02x): byte shifted out in the %s phase, where the master must clock bytes in",
                        command_name(_op), _op, where);
    if (_phase == phase::opcode)
        _core.violation("flash frame: byte clocked in where the opcode must be shifted out");
    _core.violation("flash %s (0x%02x): byte clocked in during the %s phase, where the master must shift bytes out",
                    command_name(_op), _op, where);
}

void flash_chip::begin(std::uint8_t op)
{
    if (!_image.is_open())
        open();
    _op = op;
    _start = 0;
    _address_bytes = 0;
    _data_bytes = 0;
    if (_wip && op != flash_op::READ_STATUS)
        _core.violation("flash opcode 0x%02x while a program or erase is in progress (only 0x05 is accepted)", op);
    switch (op) {
    case flash_op::WRITE_ENABLE:
    case flash_op::WRITE_DISABLE:
        _phase = phase::complete;
        return;
    case flash_op::READ_STATUS:
        _frame_status = poll();
        _phase = phase::status_out;
        return;
    case flash_op::READ_SIGNATURE:
        _phase = phase::dummy;
        return;
    case flash_op::READ:
    case flash_op::PAGE_PROGRAM:
    case flash_op::SECTOR_ERASE:
        _phase = phase::address;
        return;
    default:
        _core.violation("unknown flash opcode 0x%02x", op);
    }
}

void flash_chip::address_complete()
{
    _start &= _mask;
    _address = _start;
    switch (_op) {
    case flash_op::READ:
        _phase = phase::read_data;
        _core.reached(moment::read);
        break;
    case flash_op::PAGE_PROGRAM: _phase = phase::program_data; break;
    default: _phase = phase::complete; break;  // sector erase
    }
}

// One status poll: a program or erase finishes after `flash_busy` polls
// that still showed it in progress.
std::uint8_t flash_chip::poll()
{
    if (_wip && !_core.cfg.fault.flash_busy) {
        if (_busy_polls > 0) {
            --_busy_polls;
        } else {
            set_wip(false);
            _wel = false;
        }
    }
    return status();
}

void flash_chip::execute(phase last)
{
    switch (last) {
    case phase::address:
        _core.violation("flash %s (0x%02x) deselected after %u of its 3 address bytes",
                        command_name(_op), _op, _address_bytes);
    case phase::dummy:
        _core.violation("flash read signature (0xab) deselected after %u of its 3 dummy bytes", _address_bytes);
    case phase::read_data:
        if (_core.traces(trace_event::FLASH))
            _core.note("flash 0x03 read 0x%06x %u", _start, _data_bytes);
        break;
    case phase::status_out:
        if (_core.traces(trace_event::STATUS))
            _core.note("flash 0x05 status 0x%02x", _frame_status);
        break;
    case phase::signature_out:
        if (_core.traces(trace_event::FLASH))
            _core.note("flash 0xab signature 0x%02x", _signature);
        break;
    case phase::program_data:
        program();
        break;
    case phase::complete:
        if (_op == flash_op::SECTOR_ERASE) {
            erase();
            break;
        }
        _wel = _op == flash_op::WRITE_ENABLE;
        if (_core.traces(trace_event::FLASH))
            _core.note("flash 0x%02x %s", _op, _wel ? "write enable" : "write disable");
        break;
    case phase::opcode:
    case phase::deselected:
        return;
    }
    ++_core.count.flash_commands[_op];
    _core.command_done();
}

bool flash_chip::stuck(std::uint32_t address) const
{
    return std::find(_stuck.begin(), _stuck.end(), address) != _stuck.end();
}

void flash_chip::program()
{
    if (!_wel)
        _core.violation("flash page program at 0x%06x without write enable (WEL is 0)", _start);
    std::uint8_t *bytes = _image.bytes();
    std::uint32_t page = _start & ~(FLASH_PAGE - 1);
    std::uint32_t offset = _start & (FLASH_PAGE - 1);
    bool checked = !_core.cfg.fault.flash_no_erase;
    bool any_stuck = !_stuck.empty();
    if (checked) {
        for (std::uint32_t i = 0; i < _data_bytes; ++i) {
            std::uint32_t at = page | ((offset + i) & (FLASH_PAGE - 1));
            std::uint8_t wanted = _page[i];
            std::uint8_t old = bytes[at];
            if ((wanted & ~old) != 0 && !(any_stuck && stuck(at)))
                _core.violation("flash page program at 0x%06x needs a 0 bit turned into 1 at 0x%06x "
                                "(0x%02x over 0x%02x): missing erase",
                                _start, at, wanted, old);
        }
    }
    for (std::uint32_t i = 0; i < _data_bytes; ++i) {
        std::uint32_t at = page | ((offset + i) & (FLASH_PAGE - 1));
        if (!(any_stuck && stuck(at)))
            bytes[at] &= _page[i];
    }
    _core.count.flash_bytes_programmed += _data_bytes;
    if (_core.traces(trace_event::FLASH))
        _core.note("flash 0x02 program 0x%06x %u", _start, _data_bytes);
    start_busy();
    count_toward_power_loss(_programs, _core.cfg.fault.power_loss_program, "program");
    _core.reached(moment::program);
}

void flash_chip::erase()
{
    if (!_wel)
        _core.violation("flash sector erase at 0x%06x without write enable (WEL is 0)", _start);
    std::uint32_t sector = _start & ~(FLASH_SECTOR - 1);
    if (!_core.cfg.fault.flash_no_erase)
        std::memset(_image.bytes() + sector, 0xFF, FLASH_SECTOR);
    if (_core.traces(trace_event::FLASH))
        _core.note("flash 0xd8 erase 0x%06x", sector);
    start_busy();
    count_toward_power_loss(_erases, _core.cfg.fault.power_loss_erase, "erase");
    _core.reached(moment::erase);
}

void flash_chip::count_toward_power_loss(std::uint32_t &done, std::uint32_t cut_after, const char *what)
{
    if (++done != cut_after)
        return;
    _image.sync();
    char line[64];
    std::snprintf(line, sizeof line, "sim: power lost after %s %u\n", what, done);
    _core.power_loss(line);
}

void flash_chip::start_busy()
{
    set_wip(true);
    _busy_polls = _core.cfg.flash_busy;
}

void flash_chip::set_wip(bool wip)
{
    _wip = wip;
    _core.change(wire::flash_busy, wip ? 1 : 0);
}

} // namespace sim
