/*
 * Builds the run's JSON summary in a fixed in-memory buffer from the virtual clock and the
 * counters, then writes it to its file in one go with raw system calls, reporting any failure on
 * standard error directly.
 */
#include "run_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sim {
namespace {

// Appends to a fixed buffer; whatever does not fit is cut.
class text {
public:
    __attribute__((format(printf, 2, 3))) void add(const char *format, ...)
    {
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length the whole text would need, so on overflow `n` exceeds the
        // room left; clamping to size-1 keeps the buffer terminated, and later adds then write
        // only the terminator.
        const int n = std::vsnprintf(_buffer + _length, sizeof _buffer - _length, format, args);
        va_end(args);
        if (n > 0)
            _length = std::min(sizeof _buffer - 1, _length + static_cast<std::size_t>(n));
    }
    const char *data() const { return _buffer; }
    std::size_t size() const { return _length; }

private:
    char _buffer[8192] = {};
    std::size_t _length = 0;
};

void add_seconds(text &t, const char *name, std::uint64_t ns, const char *after)
{
    // Whole seconds, then microseconds with sub-microsecond time dropped: 1'500'123'456 ns prints
    // "1.500123".
    t.add("    \"%s\": %" PRIu64 ".%06" PRIu64 "%s\n", name, ns / 1000000000u, ns / 1000u % 1000000u, after);
}

bool write_all(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure, so the loop cannot spin without making
        // progress.
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool run_report::write(const char *how) const
{
    const std::string &path = _path;
    if (path.empty())
        return true;
    const counters &n = _counts;
    const virtual_clock &clock = _clock;
    // While bring-up has not finished, the whole run counts as bring-up and work is zero.
    const std::uint64_t bring_up = clock.bring_up_done ? clock.bring_up_end_ns : clock.now;
    text t;
    t.add("{\n  \"ending\": \"%s\",\n  \"virtual_seconds\": {\n", how);
    add_seconds(t, "bring_up", bring_up, ",");
    add_seconds(t, "work", clock.now - bring_up, ",");
    add_seconds(t, "total", clock.now, "");
    t.add("  },\n  \"bus_accesses\": %" PRIu64 ",\n  \"flash_commands\": {", n.bus_accesses());
    const char *separator = "";
    // Only opcodes that ran at least once are listed.
    for (unsigned op = 0; op < 256; ++op) {
        if (n.flash_commands[op] != 0) {
            t.add("%s\"0x%02x\": %" PRIu64, separator, op, n.flash_commands[op]);
            separator = ", ";
        }
    }
    t.add("},\n  \"erases\": %" PRIu64 ",\n  \"page_programs\": %" PRIu64 ",\n  \"status_polls\": %" PRIu64
          ",\n  \"i2c_steps\": %" PRIu64 "\n}\n",
          n.flash_commands[0xD8], n.flash_commands[0x02], n.flash_commands[0x05], n.i2c_steps);

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const bool written = fd >= 0 && write_all(fd, t.data(), t.size());
    // Saved before close, which could overwrite errno.
    const int error = errno;
    const bool closed = fd >= 0 && ::close(fd) == 0;
    if (written && closed)
        return true;
    char line[512];
    std::snprintf(line, sizeof line, "sim: cannot write the run report %s: %s\n", path.c_str(),
                  std::strerror(written ? errno : error));
    (void)!::write(STDERR_FILENO, line, std::strlen(line));  // nowhere left to report a failure here
    return false;
}

} // namespace sim
