// Reads the DEVNODE_* variables once and answers failure-injection questions.
#include "devnode.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace devnode {
namespace {

// The exit status of every refusal and every malformed DEVNODE_* value, since end_run leaves with
// it.
constexpr int STATUS_REFUSED = 125;
// A DEVNODE_FAIL list with more entries than this ends the run as a bad setting rather than
// dropping the extras.
constexpr std::size_t MAX_FAILURES = 32;
constexpr std::size_t PATH_SIZE = 4096;

struct op_info {
    const char *_name;
    int _default_errno;
};

// Indexed by the value of op: the order must follow the enum, and an entry's errno is used when
// its DEVNODE_FAIL entry gives no "=ERRNO".
constexpr op_info OPS[] = {
    {"open-mem", EACCES}, {"open-fb", ENOENT}, {"fscreeninfo", EINVAL},
    {"vscreeninfo", EINVAL}, {"mmap", ENOMEM}, {"munmap", EINVAL},
    {"read", EIO}, {"write-fb", EIO}, {"create", EACCES},
    {"write-file", ENOSPC}, {"rename", EIO}, {"fsync", EIO},
};
// Catches a table that is longer or shorter than the enum, but not one whose entries are in the
// wrong order.
static_assert(sizeof OPS / sizeof OPS[0] == static_cast<std::size_t>(op::count));

struct errno_name {
    const char *_name;
    int _value;
};

// The only errno names parse_errno accepts; any other errno must be given as a number.
constexpr errno_name ERRNOS[] = {
    {"EPERM", EPERM}, {"ENOENT", ENOENT}, {"EINTR", EINTR}, {"EIO", EIO},
    {"ENXIO", ENXIO}, {"EBADF", EBADF}, {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM},
    {"EACCES", EACCES}, {"EFAULT", EFAULT}, {"EBUSY", EBUSY}, {"EEXIST", EEXIST},
    {"EXDEV", EXDEV}, {"ENODEV", ENODEV}, {"ENOTDIR", ENOTDIR}, {"EISDIR", EISDIR},
    {"EINVAL", EINVAL}, {"ENFILE", ENFILE}, {"EMFILE", EMFILE}, {"ENOTTY", ENOTTY},
    {"EFBIG", EFBIG}, {"ENOSPC", ENOSPC}, {"ESPIPE", ESPIPE}, {"EROFS", EROFS},
    {"EPIPE", EPIPE}, {"ENAMETOOLONG", ENAMETOOLONG}, {"ENOSYS", ENOSYS},
    {"EOVERFLOW", EOVERFLOW}, {"EOPNOTSUPP", EOPNOTSUPP}, {"EDQUOT", EDQUOT},
};

struct failure {
    op _op;
    // parse_failure rejects an explicit "@0", so zero only ever comes from an entry without "@".
    unsigned long _nth; // 0: every call
    int _errno;
};

// Built once by settings(); after that only _calls and _swapped change.
struct config {
    char _mem[PATH_SIZE];
    char _fb[PATH_SIZE];
    char _tmp[PATH_SIZE];
    bool _has_mem = false;
    bool _has_fb = false;
    bool _has_tmp = false;
    fb_geometry _geometry{320, 240, 16, 320, 240};
    long _max_sleeps = -1;
    char _swap_moment[16] = {};  // DEVNODE_SWAP: "failure" or "unlink"; empty: none
    char _swap_path[PATH_SIZE] = {};
    char _swap_target[PATH_SIZE] = {};
    bool _swapped = false;
    unsigned long _short_writes = 0;
    device_look _look = {};
    bool _has_look = false;
    failure _failures[MAX_FAILURES];
    std::size_t _failure_count = 0;
    unsigned long _calls[static_cast<std::size_t>(op::count)] = {};
};

[[noreturn]] void bad_setting(const char *name, const char *value)
{
    end_run("devnode: bad %s value '%s'\n", name, value);
}

// At most nine digits, so the value stays below 10^9 and fits the int and uint32_t casts made from
// it. There is no sign, no whitespace and no empty field; "0042" gives 42.
bool parse_unsigned(const char *text, std::size_t length, unsigned long &value)
{
    if (length == 0 || length > 9)
        return false;
    value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(text[i] - '0');
    }
    return true;
}

bool parse_errno(const char *text, std::size_t length, int &value)
{
    unsigned long number = 0;
    if (parse_unsigned(text, length, number)) {
        value = static_cast<int>(number);
        // "=0" is refused: a failing call must leave a nonzero errno.
        return number > 0;
    }
    for (const auto &e : ERRNOS) {
        if (std::strlen(e._name) == length && std::strncmp(e._name, text, length) == 0) {
            value = e._value;
            return true;
        }
    }
    return false;
}

// One entry: op, then "@N" and/or "=ERRNO" in either order.
bool parse_failure(const char *text, std::size_t length, failure &out)
{
    std::size_t name_end = 0;
    while (name_end < length && text[name_end] != '@' && text[name_end] != '=')
        ++name_end;
    bool known = false;
    // The op names are all distinct, so at most one entry matches and the loop needs no break.
    for (std::size_t i = 0; i < static_cast<std::size_t>(op::count); ++i) {
        if (std::strlen(OPS[i]._name) == name_end && std::strncmp(OPS[i]._name, text, name_end) == 0) {
            out = {static_cast<op>(i), 0, OPS[i]._default_errno};
            known = true;
        }
    }
    if (!known)
        return false;
    bool seen_nth = false, seen_errno = false;
    std::size_t pos = name_end;
    while (pos < length) {
        char kind = text[pos++];
        std::size_t end = pos;
        while (end < length && text[end] != '@' && text[end] != '=')
            ++end;
        if (kind == '@' && !seen_nth) {
            if (!parse_unsigned(text + pos, end - pos, out._nth) || out._nth == 0)
                return false;
            seen_nth = true;
        } else if (kind == '=' && !seen_errno) {
            if (!parse_errno(text + pos, end - pos, out._errno))
                return false;
            seen_errno = true;
        } else {
            return false;
        }
        pos = end;
    }
    return true;
}

// Empty entries, as in "read,,mmap" or after a trailing comma, are skipped. The whole list, not
// the bad entry, goes into the error line.
void read_failures(config &c, const char *list)
{
    const char *p = list;
    while (*p != '\0') {
        const char *end = std::strchr(p, ',');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (length > 0) {
            // parse_failure writes into the next free slot before it is counted; on failure
            // bad_setting never returns, so the half-filled slot is never used.
            if (c._failure_count == MAX_FAILURES || !parse_failure(p, length, c._failures[c._failure_count]))
                bad_setting("DEVNODE_FAIL", list);
            ++c._failure_count;
        }
        p += length;
        if (*p == ',')
            ++p;
    }
}

// Three to five fields split on 'x'. "640x480x8" gives a 640x480 virtual size, and
// "640x480x8x640x960" gives a virtual height of 960. A sixth field or an empty one, as in
// "640xx8", is refused. Zero values are accepted.
void read_geometry(fb_geometry &g, const char *text)
{
    unsigned long fields[5] = {};
    std::size_t count = 0;
    const char *p = text;
    for (bool last = false; !last; ++count) {
        const char *end = std::strchr(p, 'x');
        std::size_t length = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (count == 5 || !parse_unsigned(p, length, fields[count]))
            bad_setting("DEVNODE_FB_GEOMETRY", text);
        last = end == nullptr;
        if (!last)
            p = end + 1;
    }
    if (count < 3)
        bad_setting("DEVNODE_FB_GEOMETRY", text);
    g._xres = static_cast<std::uint32_t>(fields[0]);
    g._yres = static_cast<std::uint32_t>(fields[1]);
    g._bpp = static_cast<std::uint32_t>(fields[2]);
    g._xres_virtual = count > 3 ? static_cast<std::uint32_t>(fields[3]) : g._xres;
    g._yres_virtual = count > 4 ? static_cast<std::uint32_t>(fields[4]) : g._yres;
}

// An unset variable leaves the path absent. An empty or over-long one ends the run, so a path that
// is used always fits with its terminator.
void copy_path(const char *name, const char *value, char *to, bool &has)
{
    if (value == nullptr)
        return;
    if (*value == '\0' || std::strlen(value) >= PATH_SIZE)
        bad_setting(name, value);
    std::strcpy(to, value);
    has = true;
}

// <moment>:<path>:<target>, the moment "failure" or "unlink".
void read_swap(config &c, const char *text)
{
    const char *first = std::strchr(text, ':');
    const char *second = first != nullptr ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr || std::strchr(second + 1, ':') != nullptr)
        bad_setting("DEVNODE_SWAP", text);
    const std::string_view moment(text, static_cast<std::size_t>(first - text));
    const std::size_t path_length = static_cast<std::size_t>(second - first - 1);
    if ((moment != "failure" && moment != "unlink") || path_length == 0 || path_length >= PATH_SIZE ||
        second[1] == '\0' || std::strlen(second + 1) >= PATH_SIZE)
        bad_setting("DEVNODE_SWAP", text);
    std::memcpy(c._swap_moment, moment.data(), moment.size());
    std::memcpy(c._swap_path, first + 1, path_length);
    std::strcpy(c._swap_target, second + 1);
}

// <file>=<major>:<minor>
void read_look(config &c, const char *text)
{
    // Splitting at the last '=' lets the file name contain '='. "data.bin=1:1" gives path
    // "data.bin", major 1, minor 1. The path length is checked against PATH_SIZE, so the zeroed
    // _look keeps a terminator after the memcpy.
    const char *eq = std::strrchr(text, '=');
    const char *colon = eq != nullptr ? std::strchr(eq, ':') : nullptr;
    unsigned long major = 0, minor = 0;
    if (colon == nullptr || eq == text || static_cast<std::size_t>(eq - text) >= PATH_SIZE ||
        !parse_unsigned(eq + 1, static_cast<std::size_t>(colon - eq - 1), major) ||
        !parse_unsigned(colon + 1, std::strlen(colon + 1), minor))
        bad_setting("DEVNODE_AS_DEVICE", text);
    std::memcpy(c._look._path, text, static_cast<std::size_t>(eq - text));
    c._look._major = static_cast<unsigned>(major);
    c._look._minor = static_cast<unsigned>(minor);
    c._has_look = true;
}

// A function-local static: the environment is read on the first call from any entry point, and a
// bad value ends the process during that call. Variables after the bad one are never examined.
config &settings()
{
    static config c = [] {
        config made{};
        copy_path("DEVNODE_MEM", std::getenv("DEVNODE_MEM"), made._mem, made._has_mem);
        copy_path("DEVNODE_FB", std::getenv("DEVNODE_FB"), made._fb, made._has_fb);
        copy_path("DEVNODE_TMP", std::getenv("DEVNODE_TMP"), made._tmp, made._has_tmp);
        if (const char *g = std::getenv("DEVNODE_FB_GEOMETRY"))
            read_geometry(made._geometry, g);
        if (const char *f = std::getenv("DEVNODE_FAIL"))
            read_failures(made, f);
        if (const char *w = std::getenv("DEVNODE_SWAP"))
            read_swap(made, w);
        if (const char *d = std::getenv("DEVNODE_AS_DEVICE"))
            read_look(made, d);
        if (const char *w = std::getenv("DEVNODE_SHORT_WRITES")) {
            // Zero is refused here because zero already means that writes go through as asked.
            if (!parse_unsigned(w, std::strlen(w), made._short_writes) || made._short_writes == 0)
                bad_setting("DEVNODE_SHORT_WRITES", w);
        }
        if (const char *s = std::getenv("DEVNODE_MAX_SLEEPS")) {
            unsigned long n = 0;
            // Zero is allowed: with N = 0 the very first sleep logs "stop" and ends the run.
            if (!parse_unsigned(s, std::strlen(s), n))
                bad_setting("DEVNODE_MAX_SLEEPS", s);
            made._max_sleeps = static_cast<long>(n);
        }
        return made;
    }();
    return c;
}

} // namespace

// Only /dev/mem and /dev/fb0 can be redirected; other_fb and none always get nullptr.
const char *redirect_path(node kind)
{
    const config &c = settings();
    if (kind == node::mem)
        return c._has_mem ? c._mem : nullptr;
    if (kind == node::fb)
        return c._has_fb ? c._fb : nullptr;
    return nullptr;
}

const device_look *dressed_file()
{
    const config &c = settings();
    return c._has_look ? &c._look : nullptr;
}

const char *tmp_directory()
{
    const config &c = settings();
    return c._has_tmp ? c._tmp : nullptr;
}

const fb_geometry &geometry()
{
    return settings()._geometry;
}

std::size_t short_writes()
{
    return settings()._short_writes;
}

long max_sleeps()
{
    return settings()._max_sleeps;
}

// Only asks whether any entry names the op; unlike inject_failure it counts no call.
bool wants_failure(op which)
{
    const config &c = settings();
    for (std::size_t i = 0; i < c._failure_count; ++i) {
        if (c._failures[i]._op == which)
            return true;
    }
    return false;
}

bool inject_failure(op which)
{
    config &c = settings();
    // The counter goes up before matching, so the first call is 1 and "read@2" fails only the
    // second read. A bare "read" fails every read. When entries overlap, the first matching one
    // supplies the errno.
    unsigned long call = ++c._calls[static_cast<std::size_t>(which)];
    for (std::size_t i = 0; i < c._failure_count; ++i) {
        const failure &f = c._failures[i];
        if (f._op == which && (f._nth == 0 || f._nth == call)) {
            // A "failure" swap happens before errno is set, and swap_at restores errno, so the
            // caller sees the injected value.
            swap_at("failure");
            errno = f._errno;
            return true;
        }
    }
    return false;
}

void swap_at(const char *moment)
{
    config &c = settings();
    if (c._swapped || std::strcmp(c._swap_moment, moment) != 0)
        return;
    // Marked before acting, so the swap happens at most once even if it recurses or fails.
    c._swapped = true;
    const int saved = errno;
    // Large enough for any accepted path plus ".swapped".
    char aside[PATH_SIZE + 16];
    std::snprintf(aside, sizeof aside, "%s.swapped", c._swap_path);
    // This is the C library's rename found past this library, so the swap is not itself subject to
    // rename injection or /tmp redirection.
    static const auto rename_fn = next_symbol<int (*)(const char *, const char *)>("rename");
    if (rename_fn(c._swap_path, aside) != 0 || symlink(c._swap_target, c._swap_path) != 0)
        end_run("devnode: cannot swap %s for a link to %s\n", c._swap_path, c._swap_target);
    errno = saved;
}

[[noreturn]] void end_run(const char *format, ...)
{
    char line[4200];
    va_list args;
    va_start(args, format);
    // A line longer than the buffer is truncated, and the truncated text is still written.
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0)
        (void)real_write(STDERR_FILENO, line, std::strlen(line)); // exiting anyway
    _exit(STATUS_REFUSED);
}

[[noreturn]] void refuse(const char *normalised, const char *action)
{
    end_run("devnode: refusing to %s real %s: not redirected\n", action, normalised);
}

} // namespace devnode
