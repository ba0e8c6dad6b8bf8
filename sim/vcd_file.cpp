#include "vcd_file.h"

#include "side_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace sim {
namespace {

struct wire_info {
    char id;
    unsigned width;
    const char *name;
};

constexpr wire_info WIRE_INFO[] = {
    {'!', 1, "RESET"},
    {'"', 1, "HDC"},
    {'#', 1, "HRDY"},
    {'$', 1, "SPI_CS"},
    {'%', 1, "FLASH_WIP"},
    {'&', 16, "DATA"},
};

void put_value(std::FILE *file, wire w, std::uint32_t value)
{
    const wire_info &info = WIRE_INFO[static_cast<int>(w)];
    if (info.width == 1) {
        std::fprintf(file, "%c%c\n", value != 0 ? '1' : '0', info.id);
        return;
    }
    char bits[17];
    for (unsigned i = 0; i < 16; ++i)
        bits[i] = (value >> (15 - i)) & 1 ? '1' : '0';
    bits[16] = '\0';
    std::fprintf(file, "b%s %c\n", bits, info.id);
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
    for (const wire_info &info : WIRE_INFO) {
        if (info.width == 1)
            std::fprintf(_file, "$var wire 1 %c %s $end\n", info.id, info.name);
        else
            std::fprintf(_file, "$var wire %u %c %s [%u:0] $end\n", info.width, info.id, info.name, info.width - 1);
    }
    std::fputs("$upscope $end\n$enddefinitions $end\n", _file);
}

void vcd_file::begin(std::uint64_t at)
{
    _begun = true;
    _time = at;
    std::fprintf(_file, "#%" PRIu64 "\n$dumpvars\n", at);
    for (int i = 0; i < WIRES; ++i)
        put_value(_file, static_cast<wire>(i), _value[i]);
    std::fputs("$end\n", _file);
}

vcd_file::~vcd_file()
{
    if (!close_side_file(_file) && !_warned)
        std::fprintf(stderr, "sim: value change dump %s is incomplete\n", _path.c_str());
}

void vcd_file::change(std::uint64_t now, wire w, std::uint32_t value, bool shown)
{
    int i = static_cast<int>(w);
    if (_value[i] == value)
        return;
    _value[i] = value;
    if (!shown)
        return;
    if (now != _time) {
        _time = now;
        std::fprintf(_file, "#%" PRIu64 "\n", now);
    }
    put_value(_file, w, value);
}

void vcd_file::flush()
{
    std::fflush(_file);
    if (std::ferror(_file) != 0 && !_warned) {
        _warned = true;
        std::fprintf(stderr, "sim: writing value change dump %s failed\n", _path.c_str());
    }
}

} // namespace sim
