// Reads, writes, flushes to storage, screen-information requests and mappings.
#include "devnode.h"

#include <cstdarg>
#include <cstring>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>

namespace devnode {
namespace {

// The wants_failure check comes first and inject_failure last. Only reads of regular files that
// are not redirected devices reach it; reads of pipes, terminals or redirected devices never do.
bool read_fails(int fd)
{
    return wants_failure(op::read) && fd_node(fd) == node::none && is_regular_fd(fd) &&
           inject_failure(op::read);
}

bool file_write_fails(int fd)
{
    return wants_failure(op::write_file) && fd_node(fd) == node::none && is_regular_fd(fd) &&
           inject_failure(op::write_file);
}

// fsync and fdatasync both use this, so they share one op and one call count: fsync@2 fails
// whichever of them runs second.
bool sync_fails(int fd)
{
    return wants_failure(op::fsync) && fd_node(fd) == node::none && is_regular_fd(fd) &&
           inject_failure(op::fsync);
}

// DEVNODE_SHORT_WRITES: a write to a regular file takes at most that many
// bytes, as a filesystem running out of room may take part of one.
std::size_t capped(int fd, std::size_t size)
{
    // A cap of 0 means no cap. With a cap of 3, a 10-byte write to a regular file passes only 3
    // bytes on, leaving the caller to write the rest.
    const std::size_t most = short_writes();
    return most != 0 && size > most && fd_node(fd) == node::none && is_regular_fd(fd) ? most : size;
}

long long position(int fd)
{
    // The offset only feeds the log line, so it is looked up only while logging; otherwise the 0
    // returned goes unused.
    return logging() ? static_cast<long long>(lseek64(fd, 0, SEEK_CUR)) : 0;
}

// A write or writev: to the redirected framebuffer it may fail and is
// logged with the offset it starts at; to a regular file it may fail.
template <typename Call>
ssize_t write_through(int fd, Call call)
{
    // Anything but the framebuffer, the redirected memory device included, only meets the
    // regular-file failure, and that check itself passes over redirected descriptors.
    if (fd_node(fd) != node::fb)
        return file_write_fails(fd) ? -1 : call();
    // The failure is injected before the real call, so a failed framebuffer write changes nothing
    // and logs nothing.
    if (inject_failure(op::write_fb))
        return -1;
    // Read before the call because write advances the offset.
    long long at = position(fd);
    ssize_t written = call();
    if (written >= 0)
        log_line("fb-write %zd at %lld", written, at);
    return written;
}

std::uint32_t clamp32(std::uint64_t value)
{
    // Saturates instead of wrapping: 2^32 + 5 becomes 0xFFFFFFFF rather than 5.
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

void fill_variable(fb_var_screeninfo &v)
{
    const fb_geometry &g = geometry();
    // Zeroing first leaves every field not set below, such as offsets and timings, at 0.
    std::memset(&v, 0, sizeof v);
    v.xres = g._xres;
    v.yres = g._yres;
    v.xres_virtual = g._xres_virtual;
    v.yres_virtual = g._yres_virtual;
    v.bits_per_pixel = g._bpp;
    // Each colour field is {offset, length, msb_right}. At 16 bits, red is 5 bits at 11, green 6
    // bits at 5 and blue 5 bits at 0. At 24 bits and up, each colour is 8 bits, at 16, 8 and 0.
    // Other depths keep zeroed fields.
    if (g._bpp == 16) {
        v.red = {11, 5, 0};
        v.green = {5, 6, 0};
        v.blue = {0, 5, 0};
    } else if (g._bpp >= 24) {
        v.red = {16, 8, 0};
        v.green = {8, 8, 0};
        v.blue = {0, 8, 0};
    }
    v.height = 0xFFFFFFFFu;
    v.width = 0xFFFFFFFFu;
}

void fill_fixed(fb_fix_screeninfo &f)
{
    const fb_geometry &g = geometry();
    std::memset(&f, 0, sizeof f);
    // Copying at most sizeof id - 1 bytes keeps the last byte zero from the memset, so id stays
    // terminated.
    std::strncpy(f.id, "devnode-fb", sizeof f.id - 1);
    // Widened to 64 bits before multiplying. With 800 virtual columns at 16 bits the line is 800 *
    // 16 / 8 = 1600 bytes, and 960 virtual rows give 1536000.
    std::uint32_t line = clamp32(std::uint64_t{g._xres_virtual} * g._bpp / 8);
    f.line_length = line;
    f.smem_len = clamp32(std::uint64_t{line} * g._yres_virtual);
    f.type = FB_TYPE_PACKED_PIXELS;
    // 8 bits or fewer are reported as palette-based, deeper ones as true colour.
    f.visual = g._bpp <= 8 ? FB_VISUAL_PSEUDOCOLOR : FB_VISUAL_TRUECOLOR;
}

// One screen-information request: the injected failure, or the answer.
template <typename Info>
int screen_request(op which, Info *info, void (*fill)(Info &))
{
    // The injected failure is checked before the argument, so it is counted and returned even for
    // a null pointer.
    if (inject_failure(which))
        return -1;
    if (info == nullptr) {
        errno = EFAULT;
        return -1;
    }
    fill(*info);
    return 0;
}

// Screen-information requests on a redirected device; other requests are
// not supported by the stand-in.
int device_ioctl(node kind, unsigned long request, void *arg)
{
    // Any redirected descriptor lands here. The memory device answers every request with ENOTTY,
    // and the framebuffer does so for every request except these two.
    if (kind == node::fb && request == FBIOGET_VSCREENINFO)
        return screen_request(op::vscreeninfo, static_cast<fb_var_screeninfo *>(arg), fill_variable);
    if (kind == node::fb && request == FBIOGET_FSCREENINFO)
        return screen_request(op::fscreeninfo, static_cast<fb_fix_screeninfo *>(arg), fill_fixed);
    errno = ENOTTY;
    return -1;
}

bool map_fails(int fd)
{
    // Only maps of redirected descriptors can be failed, and the real mmap is then never called.
    return fd_node(fd) != node::none && inject_failure(op::mmap);
}

void *note_mapping(int fd, void *mapped, std::size_t length, long long offset)
{
    node kind = fd_node(fd);
    // Only successful maps of redirected descriptors are recorded for munmap to find, and they are
    // logged with the offset in decimal.
    if (kind != node::none && mapped != MAP_FAILED) {
        add_mapping(mapped, length, kind);
        log_line("mmap %s %zu at %lld -> %p", node_path(kind), length, offset, mapped);
    }
    return mapped;
}

} // namespace
} // namespace devnode

using namespace devnode;

extern "C" {

// Declared here so the definition below has C linkage.
ssize_t __read_chk(int fd, void *buffer, size_t size, size_t buffer_size);
#if __TIMESIZE == 32
// The 64-bit-time ioctl entry, intercepted as well where time_t is 32 bits.
int __ioctl_time64(int fd, unsigned long request, ...) __THROW;
#endif

ssize_t read(int fd, void *buffer, size_t size)
{
    // Looked up on the first call and kept in a function-local static, as in each wrapper below.
    static const auto fn = next_symbol<ssize_t (*)(int, void *, size_t)>("read");
    return read_fails(fd) ? -1 : fn(fd, buffer, size);
}

ssize_t __read_chk(int fd, void *buffer, size_t size, size_t buffer_size)
{
    static const auto fn = next_symbol<ssize_t (*)(int, void *, size_t, size_t)>("__read_chk");
    return read_fails(fd) ? -1 : fn(fd, buffer, size, buffer_size);
}

ssize_t write(int fd, const void *buffer, size_t size)
{
    static const auto fn = next_symbol<ssize_t (*)(int, const void *, size_t)>("write");
    // Only the size is capped; writev's vector is passed through whole.
    return write_through(fd, [&] { return fn(fd, buffer, capped(fd, size)); });
}

ssize_t writev(int fd, const struct iovec *parts, int count)
{
    static const auto fn = next_symbol<ssize_t (*)(int, const struct iovec *, int)>("writev");
    return write_through(fd, [&] { return fn(fd, parts, count); });
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
    static const auto fn = next_symbol<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    return write_through(fd, [&] { return fn(fd, buffer, capped(fd, size), offset); });
}

ssize_t pwrite64(int fd, const void *buffer, size_t size, off64_t offset)
{
    static const auto fn = next_symbol<ssize_t (*)(int, const void *, size_t, off64_t)>("pwrite64");
    return write_through(fd, [&] { return fn(fd, buffer, capped(fd, size), offset); });
}

int fsync(int fd)
{
    static const auto fn = next_symbol<int (*)(int)>("fsync");
    return sync_fails(fd) ? -1 : fn(fd);
}

int fdatasync(int fd)
{
    static const auto fn = next_symbol<int (*)(int)>("fdatasync");
    return sync_fails(fd) ? -1 : fn(fd);
}

// One pointer-sized argument is always taken from the variadic list, whatever the request.
// Redirected descriptors never reach the real ioctl. If the real symbol was not found, the call
// fails with ENOSYS.
#define DEVNODE_IOCTL(name)                                                                        \
    int name(int fd, unsigned long request, ...) __THROW                                           \
    {                                                                                              \
        static const auto fn = next_symbol<int (*)(int, unsigned long, ...)>(#name);               \
        va_list args;                                                                              \
        va_start(args, request);                                                                   \
        void *arg = va_arg(args, void *);                                                          \
        va_end(args);                                                                              \
        node kind = fd_node(fd);                                                                   \
        if (kind != node::none)                                                                    \
            return device_ioctl(kind, request, arg);                                               \
        if (fn == nullptr) {                                                                       \
            errno = ENOSYS;                                                                        \
            return -1;                                                                             \
        }                                                                                          \
        return fn(fd, request, arg);                                                               \
    }

DEVNODE_IOCTL(ioctl)
#if __TIMESIZE == 32
DEVNODE_IOCTL(__ioctl_time64)
#endif

void *mmap(void *address, size_t length, int prot, int flags, int fd, off_t offset) __THROW
{
    static const auto fn = next_symbol<void *(*)(void *, size_t, int, int, int, off_t)>("mmap");
    if (map_fails(fd))
        return MAP_FAILED;
    return note_mapping(fd, fn(address, length, prot, flags, fd, offset), length, offset);
}

void *mmap64(void *address, size_t length, int prot, int flags, int fd, off64_t offset) __THROW
{
    static const auto fn = next_symbol<void *(*)(void *, size_t, int, int, int, off64_t)>("mmap64");
    if (map_fails(fd))
        return MAP_FAILED;
    return note_mapping(fd, fn(address, length, prot, flags, fd, offset), length, offset);
}

int munmap(void *address, size_t length) __THROW
{
    static const auto fn = next_symbol<int (*)(void *, size_t)>("munmap");
    // Addresses not recorded by note_mapping go straight to the real munmap, with no failure
    // injection and no log.
    node kind = find_mapping(address);
    if (kind == node::none)
        return fn(address, length);
    // Failing before the real call leaves the region mapped and still recorded, so a later munmap
    // of it is handled again.
    if (inject_failure(op::munmap))
        return -1;
    int result = fn(address, length);
    // The record is dropped and the unmap logged only when the real munmap succeeded.
    if (result == 0) {
        remove_mapping(address);
        log_line("munmap %s %zu at %p", node_path(kind), length, address);
    }
    return result;
}

} // extern "C"
