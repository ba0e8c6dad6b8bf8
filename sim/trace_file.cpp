/*
 * Writes timestamped trace lines to a file created on first use, either by open() or by the first
 * line(). It records the errno of the first failed write or flush so that error() can report it.
 * The destructor closes the file, and warns on stderr only when closing fails and no earlier error
 * was recorded.
 */
#include "trace_file.h"

#include "run_stop.h"
#include "side_file.h"

#include <cerrno>
#include <cstring>

namespace sim {

trace_file::trace_file(const run_stop &owner, const std::string &path) : _owner(owner), _path(path) {}

void trace_file::open()
{
    // A second call does nothing, so line() can call open() before every line.
    if (_file != nullptr)
        return;
    _file = open_side_file(_path);
    if (_file == nullptr)
        _owner.fail("cannot create trace file %s: %s", _path.c_str(), std::strerror(errno));
}

trace_file::~trace_file()
{
    if (_file != nullptr && !close_side_file(_file) && _error == 0)
        std::fprintf(stderr, "sim: trace file %s is incomplete\n", _path.c_str());
}

void trace_file::line(std::uint64_t now, const char *format, std::va_list args)
{
    open();
    std::fputs(time_text(now).text, _file);
    std::fputc(' ', _file);
    std::vfprintf(_file, format, args);
    std::fputc('\n', _file);
    check();
}

void trace_file::flush()
{
    if (_file == nullptr)
        return;
    std::fflush(_file);
    check();
}

// Right after the write that failed, errno still holds its error.
void trace_file::check()
{
    // Only the first failure is kept; EIO is used when errno was cleared.
    if (_error == 0 && _file != nullptr && std::ferror(_file) != 0)
        _error = errno != 0 ? errno : EIO;
}

} // namespace sim
