#include "vcd_file.h"

#include "run_stop.h"
#include "sim.h"
#include "side_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace sim {
namespace {

// The lines of the dump: the one-bit lines of the scope epd, and the data
// port as 16 one-bit wires D0 to D15 in a scope of their own, DATA, so that
// every viewer takes it (sigrok's reader refuses a vector), and GTKWave
// shows the group by name.  A name ending in # is a line that is active
// low.  DATA is declared first and the host bus decoder's lines follow it
// in the decoder's order, so that sigrok-cli, which gives a decoder the
// channels in their order, needs no channel map.
enum line : std::uint8_t { RESET, HDC, HRDY, HCS, HRD, HWR, SPI_CS, FLASH_WIP, DATA, LINE_COUNT };

struct line_info {
    char id;
    const char *name;
};

constexpr line_info LINE_INFO[] = {
    {'!', "RESET"}, {'"', "HDC"},     {'#', "HRDY"},    {'@', "HCS#"},
    {'A', "HRD#"},  {'B', "HWR#"},    {'$', "SPI_CS#"}, {'%', "FLASH_WIP"},
};
// The order of declaration of the one-bit lines, after DATA.
constexpr line DECLARED[] = {HDC, HRDY, HCS, HRD, HWR, SPI_CS, RESET, FLASH_WIP};
static_assert(sizeof DECLARED == sizeof LINE_INFO / sizeof LINE_INFO[0]);
static_assert(sizeof LINE_INFO / sizeof LINE_INFO[0] == DATA, "one-bit lines come before the data port");

constexpr int DATA_BITS = 16;
// Identifier codes of D0 to D15: printable, and no digit, so that no reader
// can take a code for part of the value in front of it.
constexpr char DATA_ID[DATA_BITS + 1] = "&'()*+,-./:;<=>?";

// The dump's time step.  Device times are whole microseconds; the bus
// strobe is low for the first half of each access, so that every access is
// one pulse, two equal words in a row two.  A step of 100 ns keeps a run of
// 15 s to 150 million samples, which PulseView loads at its default.
constexpr std::uint64_t STEP_NS = 100;
constexpr std::uint64_t STROBE_LOW_NS = BUS_ACCESS_NS / 2;
static_assert(STROBE_LOW_NS % STEP_NS == 0 && BUS_ACCESS_NS % STEP_NS == 0);

// The line a wire other than the data port drives, and its level.
line line_of(wire w)
{
    switch (w) {
    case wire::reset: return RESET;
    case wire::hdc: return HDC;
    case wire::hrdy: return HRDY;
    case wire::chip_select: return SPI_CS;
    case wire::flash_busy: return FLASH_WIP;
    case wire::data_port:
    case wire::data_port_load: break;
    }
    return DATA;
}

// Writes the bits of `value` that differ from `old` (every bit when `all`).
void put_value(std::FILE *file, int i, std::uint32_t value, std::uint32_t old, bool all)
{
    if (i != DATA) {
        std::fprintf(file, "%c%c\n", value != 0 ? '1' : '0', LINE_INFO[i].id);
        return;
    }
    for (int bit = 0; bit < DATA_BITS; ++bit) {
        const std::uint32_t mask = 1u << bit;
        if (all || ((value ^ old) & mask) != 0)
            std::fprintf(file, "%c%c\n", (value & mask) != 0 ? '1' : '0', DATA_ID[bit]);
    }
}

} // namespace

static_assert(LINE_COUNT == 9, "vcd_file::LINES counts the lines");

vcd_file::vcd_file(const run_stop &owner, const std::string &path, bool hrdy_level) : _owner(owner), _path(path)
{
    _value[RESET] = 1;
    _value[HDC] = 1;
    _value[HRDY] = hrdy_level ? 1 : 0;
    _value[HCS] = 1;
    _value[HRD] = 1;
    _value[HWR] = 1;
    _value[SPI_CS] = 1;
}

void vcd_file::open()
{
    if (_file != nullptr)
        return;
    _file = open_side_file(_path);
    if (_file == nullptr)
        _owner.fail("cannot create value change dump %s: %s", _path.c_str(), std::strerror(errno));
    std::fputs("$version epdsim $end\n$timescale 100ns $end\n$scope module epd $end\n$scope module DATA $end\n", _file);
    for (int bit = 0; bit < DATA_BITS; ++bit)
        std::fprintf(_file, "$var wire 1 %c D%d $end\n", DATA_ID[bit], bit);
    std::fputs("$upscope $end\n", _file);
    for (line l : DECLARED)
        std::fprintf(_file, "$var wire 1 %c %s $end\n", LINE_INFO[l].id, LINE_INFO[l].name);
    std::fputs("$upscope $end\n$enddefinitions $end\n", _file);
    check();
}

void vcd_file::begin(std::uint64_t at)
{
    open();
    _begun = true;
    _closed = false;
    _time = at / STEP_NS;
    std::fprintf(_file, "#%" PRIu64 "\n$dumpvars\n", _time);
    for (int i = 0; i < LINES; ++i)
        put_value(_file, i, _value[i], 0, true);
    std::fputs("$end\n", _file);
    check();
}

vcd_file::~vcd_file()
{
    if (_file != nullptr && !close_side_file(_file) && _error == 0)
        std::fprintf(stderr, "sim: value change dump %s is incomplete\n", _path.c_str());
}

void vcd_file::change(std::uint64_t now, wire w, std::uint32_t value, bool shown)
{
    if (w == wire::data_port || w == wire::data_port_load) {
        if (shown)
            access(now, w, value);
        else
            _value[DATA] = value;  // the strobes are high again after every access
        return;
    }
    const line l = line_of(w);
    const std::uint32_t level = w == wire::chip_select ? (value == 0 ? 1 : 0) : (value != 0 ? 1 : 0);
    if (!shown) {
        _value[l] = level;
        return;
    }
    set(now / STEP_NS, l, level);
    check();
}

// The access ending at `now` began one bus access earlier: the chip select
// and the strobe go low with the word on the data lines, and high again
// half-way.  Only a change at the very moment of the last one, after a
// flush, or an access cut by the window's start, comes earlier than the
// last stamp: it goes under that stamp, and a pulse squeezed to nothing
// there is left out.
void vcd_file::access(std::uint64_t now, wire w, std::uint32_t value)
{
    const std::uint64_t start = now >= BUS_ACCESS_NS ? now - BUS_ACCESS_NS : 0;
    const std::uint64_t fall = start / STEP_NS;
    const std::uint64_t rise = (start + STROBE_LOW_NS) / STEP_NS;
    const line strobe = w == wire::data_port_load ? HRD : HWR;
    const bool pulse = rise > _time;
    if (pulse) {
        set(fall, HCS, 0);
        set(fall, strobe, 0);
    }
    set(fall, DATA, value);
    if (pulse) {
        set(rise, HCS, 1);
        set(rise, strobe, 1);
    }
    check();
}

// Line `l` takes `value` at `step`, written under the last stamp when that
// is later.
void vcd_file::set(std::uint64_t step, int l, std::uint32_t value)
{
    const std::uint32_t old = _value[l];
    if (old == value)
        return;
    _value[l] = value;
    if (step > _time) {
        _time = step;
        std::fprintf(_file, "#%" PRIu64 "\n", step);
    }
    _closed = false;
    put_value(_file, l, value, old, false);
}

// The dump ends one step after its last change: readers that take the last
// time stamp for the end of the recording (sigrok, PulseView) then show the
// values of that change too.  Further changes simply follow.
void vcd_file::flush()
{
    if (_file == nullptr)
        return;
    if (_begun && !_closed) {
        _closed = true;
        std::fprintf(_file, "#%" PRIu64 "\n", ++_time);
    }
    std::fflush(_file);
    check();
}

// Right after the write that failed, errno still holds its error.
void vcd_file::check()
{
    if (_error == 0 && _file != nullptr && std::ferror(_file) != 0)
        _error = errno != 0 ? errno : EIO;
}

} // namespace sim
