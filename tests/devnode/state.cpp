// Path classification, the tables of redirected descriptors and mappings,
// the event log and the sleep counter.
#include "devnode.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devnode {
namespace {

// Descriptors at or above this bound are never tracked, and fd_node reports node::none for them.
constexpr int MAX_TRACKED_FD = 65536;
constexpr std::size_t MAX_MAPPINGS = 64;
constexpr std::size_t JOINED_SIZE = 8192;

node fd_nodes[MAX_TRACKED_FD];

// A slot whose _kind is node::none is free, so no separate count of used slots is kept.
struct mapping {
    void *_address;
    std::size_t _length;
    node _kind;
};
mapping mappings[MAX_MAPPINGS];

// Lexical normalisation of an absolute path: no "//", "." or "..".
void normalise(const char *path, char *out, std::size_t size)
{
    // Each segment is appended as "/segment"; ".." walks back to the previous '/' and drops it, so
    // "/a/b/../c" becomes "/a", then "/a/c", and a ".." at the root leaves nothing, which the
    // final check turns into "/".
    std::size_t used = 0;
    const char *p = path;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        const char *end = p + std::strcspn(p, "/");
        std::size_t length = static_cast<std::size_t>(end - p);
        if (length == 0 || (length == 1 && p[0] == '.')) {
            // nothing to add
        } else if (length == 2 && p[0] == '.' && p[1] == '.') {
            while (used > 0 && out[used - 1] != '/')
                --used;
            if (used > 0)
                --used;
        } else if (used + 1 + length < size) {
            out[used++] = '/';
            std::memcpy(out + used, p, length);
            used += length;
        }
        p = end;
    }
    if (used == 0)
        out[used++] = '/';
    out[used] = '\0';
}

// The directory a relative path starts from; empty when it cannot be told.
void base_directory(int dirfd, char *out, std::size_t size)
{
    out[0] = '\0';
    if (dirfd == AT_FDCWD) {
        if (getcwd(out, size) == nullptr)
            out[0] = '\0';
        return;
    }
    // For a directory descriptor the /proc/self/fd link names its directory; readlink does not
    // terminate the text, and a failed read leaves the empty string.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

int log_fd()
{
    // The log is opened once, on first use, through real_open; with DEVNODE_LOG unset logging
    // stays off, and a path that cannot be opened ends the run.
    static const int fd = [] {
        const char *path = std::getenv("DEVNODE_LOG");
        if (path == nullptr)
            return -1;
        int opened = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (opened < 0)
            end_run("devnode: cannot open DEVNODE_LOG\n");
        return opened;
    }();
    return fd;
}

unsigned long resident_kib()
{
    int fd = real_open("/proc/self/statm", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    char text[128];
    long n = real_read(fd, text, sizeof text - 1);
    (void)real_close(fd); // read-only; nothing to lose
    if (n <= 0)
        return 0;
    text[n] = '\0';
    unsigned long size = 0, resident = 0;
    // The second field of statm is resident pages; 300 pages of 4096 bytes give 1200 KiB.
    if (std::sscanf(text, "%lu %lu", &size, &resident) != 2)
        return 0;
    long page = sysconf(_SC_PAGESIZE);
    return resident * static_cast<unsigned long>(page > 0 ? page : 4096) / 1024;
}

} // namespace

const char *node_path(node kind)
{
    return kind == node::mem ? "/dev/mem" : "/dev/fb0";
}

node classify_path(int dirfd, const char *path, char *normalised, std::size_t size)
{
    char joined[JOINED_SIZE];
    // A relative path is joined to the directory it starts from before normalising, so "fb0"
    // opened relative to /dev matches just as "/dev/fb0" does.
    if (path[0] == '/') {
        std::snprintf(joined, sizeof joined, "%s", path);
    } else {
        char base[JOINED_SIZE / 2];
        base_directory(dirfd, base, sizeof base);
        std::snprintf(joined, sizeof joined, "%s/%s", base, path);
    }
    normalise(joined, normalised, size);
    if (std::strcmp(normalised, "/dev/mem") == 0)
        return node::mem;
    if (std::strcmp(normalised, "/dev/fb0") == 0)
        return node::fb;
    // Checked after the exact /dev/fb0 test, so this catches every other name starting /dev/fb,
    // such as /dev/fb1.
    if (std::strncmp(normalised, "/dev/fb", 7) == 0)
        return node::other_fb;
    return node::none;
}

bool tmp_target(const char *normalised, char *out, std::size_t size, const char *action)
{
    constexpr char TMP[] = "/tmp/";
    constexpr std::size_t TMP_LENGTH = sizeof TMP - 1;
    const char *name = normalised + TMP_LENGTH;
    // Only a direct child of /tmp is redirected: "/tmp/x" becomes "<tmp_directory>/x", while
    // "/tmp/a/b" and /tmp itself return false with out untouched.
    if (std::strncmp(normalised, TMP, TMP_LENGTH) != 0 || *name == '\0' || std::strchr(name, '/') != nullptr)
        return false;
    const char *dir = tmp_directory();
    if (dir == nullptr)
        refuse(normalised, action);
    int n = std::snprintf(out, size, "%s/%s", dir, name);
    if (n < 0 || static_cast<std::size_t>(n) >= size)
        refuse(normalised, action);
    return true;
}

bool is_regular_fd(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void mark_fd(int fd, node kind)
{
    if (fd >= 0 && fd < MAX_TRACKED_FD)
        fd_nodes[fd] = kind;
}

node fd_node(int fd)
{
    return fd >= 0 && fd < MAX_TRACKED_FD ? fd_nodes[fd] : node::none;
}

void add_mapping(void *address, std::size_t length, node kind)
{
    // Takes the first free slot; with all 64 in use the mapping is not recorded and find_mapping
    // reports node::none for it.
    for (auto &m : mappings) {
        if (m._kind == node::none) {
            m = {address, length, kind};
            return;
        }
    }
}

node find_mapping(void *address)
{
    for (const auto &m : mappings) {
        if (m._kind != node::none && m._address == address)
            return m._kind;
    }
    return node::none;
}

void remove_mapping(void *address)
{
    // Clears every slot at that address, not just the first.
    for (auto &m : mappings) {
        if (m._kind != node::none && m._address == address)
            m._kind = node::none;
    }
}

bool logging()
{
    return log_fd() >= 0;
}

void log_line(const char *format, ...)
{
    int fd = log_fd();
    if (fd < 0)
        return;
    char line[4400];
    va_list args;
    va_start(args, format);
    // One byte is held back so the newline always fits; strlen gives the length because n counts
    // what would have been written had the line not been cut.
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    std::size_t length = std::strlen(line);
    line[length++] = '\n';
    // A short write to the log ends the run.
    if (real_write(fd, line, length) != static_cast<long>(length))
        end_run("devnode: cannot write DEVNODE_LOG\n");
}

void record_sleep(std::uint64_t nanoseconds)
{
    // Every sleep is counted, logged or not; once the count passes a non-negative max_sleeps the
    // run logs "stop" and exits with status 0, and a negative limit means no limit.
    static long sleeps = 0;
    ++sleeps;
    long limit = max_sleeps();
    if (limit >= 0 && sleeps > limit) {
        log_line("stop");
        std::exit(0);
    }
    if (!logging())
        return;
    char length[48];
    // The length is logged in milliseconds with the fraction's trailing zeros trimmed: 1500000 ns
    // gives "1.500000", then "1.5"; 250000000 ns gives "250".
    unsigned long long whole = nanoseconds / 1000000, part = nanoseconds % 1000000;
    if (part == 0) {
        std::snprintf(length, sizeof length, "%llu", whole);
    } else {
        std::snprintf(length, sizeof length, "%llu.%06llu", whole, part);
        std::size_t end = std::strlen(length);
        while (length[end - 1] == '0')
            length[--end] = '\0';
    }
    log_line("sleep %s rss %lu", length, resident_kib());
}

int real_open(const char *path, int flags, unsigned mode)
{
    // Each real_ function resolves its symbol once, on first call, and keeps it in a static for
    // later calls.
    static const auto fn = next_symbol<int (*)(const char *, int, ...)>("open64");
    return fn(path, flags, mode);
}

long real_read(int fd, void *buffer, std::size_t size)
{
    static const auto fn = next_symbol<ssize_t (*)(int, void *, size_t)>("read");
    return fn(fd, buffer, size);
}

long real_write(int fd, const void *buffer, std::size_t size)
{
    static const auto fn = next_symbol<ssize_t (*)(int, const void *, size_t)>("write");
    return fn(fd, buffer, size);
}

int real_close(int fd)
{
    static const auto fn = next_symbol<int (*)(int)>("close");
    return fn(fd);
}

} // namespace devnode
