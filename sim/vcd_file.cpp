#include "vcd_file.h"

#include "run_stop.h"
#include "side_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace sim {
namespace {

// The one-bit wires, in the order of `wire`; the data port follows them as
// 16 one-bit wires D0 to D15 in a scope of their own, DATA, so that every
// viewer takes it (sigrok's reader refuses a vector), and GTKWave shows the
// group by name.
struct wire_info {
    char id;
    const char *name;
};

constexpr wire_info WIRE_INFO[] = {
    {'!', "RESET"}, {'"', "HDC"}, {'#', "HRDY"}, {'$', "SPI_CS"}, {'%', "FLASH_WIP"},
};

constexpr int DATA_BITS = 16;
// Identifier codes of D0 to D15: printable, and no digit, so that no reader
// can take a code for part of the value in front of it.
constexpr char DATA_ID[DATA_BITS + 1] = "&'()*+,-./:;<=>?";

constexpr int DATA_PORT = static_cast<int>(wire::data_port);
static_assert(sizeof WIRE_INFO / sizeof WIRE_INFO[0] == DATA_PORT, "one-bit wires come before the data port");

// Writes the bits of `value` that differ from `old` (every bit when `all`).
void put_value(std::FILE *file, wire w, std::uint32_t value, std::uint32_t old, bool all)
{
    const int i = static_cast<int>(w);
    if (i != DATA_PORT) {
        std::fprintf(file, "%c%c\n", value != 0 ? '1' : '0', WIRE_INFO[i].id);
        return;
    }
    for (int bit = 0; bit < DATA_BITS; ++bit) {
        const std::uint32_t mask = 1u << bit;
        if (all || ((value ^ old) & mask) != 0)
            std::fprintf(file, "%c%c\n", (value & mask) != 0 ? '1' : '0', DATA_ID[bit]);
    }
}

} // namespace

vcd_file::vcd_file(const std::string &path, bool hrdy_level) : _path(path), _file(open_side_file(path))
{
    if (_file == nullptr)
        config_error("cannot create value change dump %s: %s", path.c_str(), std::strerror(errno));
    _value[static_cast<int>(wire::reset)] = 1;
    _value[static_cast<int>(wire::hdc)] = 1;
    _value[static_cast<int>(wire::hrdy)] = hrdy_level ? 1 : 0;
    std::fputs("$version epdsim $end\n$timescale 1ns $end\n$scope module epd $end\n", _file);
    for (const wire_info &info : WIRE_INFO)
        std::fprintf(_file, "$var wire 1 %c %s $end\n", info.id, info.name);
    std::fputs("$scope module DATA $end\n", _file);
    for (int bit = 0; bit < DATA_BITS; ++bit)
        std::fprintf(_file, "$var wire 1 %c D%d $end\n", DATA_ID[bit], bit);
    std::fputs("$upscope $end\n$upscope $end\n$enddefinitions $end\n", _file);
    check();
}

void vcd_file::begin(std::uint64_t at)
{
    _begun = true;
    _closed = false;
    _time = at;
    std::fprintf(_file, "#%" PRIu64 "\n$dumpvars\n", at);
    for (int i = 0; i < WIRES; ++i)
        put_value(_file, static_cast<wire>(i), _value[i], 0, true);
    std::fputs("$end\n", _file);
    check();
}

vcd_file::~vcd_file()
{
    if (!close_side_file(_file) && _error == 0)
        std::fprintf(stderr, "sim: value change dump %s is incomplete\n", _path.c_str());
}

void vcd_file::change(std::uint64_t now, wire w, std::uint32_t value, bool shown)
{
    int i = static_cast<int>(w);
    const std::uint32_t old = _value[i];
    if (old == value)
        return;
    _value[i] = value;
    if (!shown)
        return;
    // Only a change at the very moment of the last one, after a flush, can
    // come earlier than the closing stamp: it goes under that stamp.
    if (now > _time) {
        _time = now;
        std::fprintf(_file, "#%" PRIu64 "\n", now);
    }
    _closed = false;
    put_value(_file, w, value, old, false);
    check();
}

// The dump ends 1 ns after its last change: readers that take the last time
// stamp for the end of the recording (sigrok, PulseView) then show the values
// of that change too.  Further changes simply follow.
void vcd_file::flush()
{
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
    if (_error == 0 && std::ferror(_file) != 0)
        _error = errno != 0 ? errno : EIO;
}

} // namespace sim
