// devnode: a preload library that stands in for /dev/mem and /dev/fb0 while
// the tests run the shipped tools, so that no test ever reaches real hardware.
//
// Load it with LD_PRELOAD=<build>/lib/libdevnode.so. It is configured only
// through the environment, read once on first use:
//
//   DEVNODE_MEM=<file>      opens of "/dev/mem" go to <file> instead.
//   DEVNODE_FB=<file>       opens of "/dev/fb0" go to <file> instead.
//   DEVNODE_TMP=<dir>       a file directly in /tmp ("/tmp/<name>") is taken
//                           to be "<dir>/<name>" instead, by the open entry
//                           points, the mkstemp family (the name it makes is
//                           given back under /tmp), rename, renameat,
//                           renameat2, unlink and unlinkat.
//   DEVNODE_FB_GEOMETRY=<xres>x<yres>x<bpp>[x<xres_virtual>[x<yres_virtual>]]
//                           what FBIOGET_VSCREENINFO reports for the redirected
//                           framebuffer (default 320x240x16; the virtual
//                           resolution defaults to the visible one).
//                           FBIOGET_FSCREENINFO reports line_length =
//                           xres_virtual * bpp / 8 and smem_len = line_length *
//                           yres_virtual. Other requests on a redirected device
//                           fail with ENOTTY.
//   DEVNODE_FAIL=<entry>[,<entry>...]
//                           failure injections. An entry is "op", "op@N" (only
//                           the N-th such call, 1-based) and/or "op=ERRNO"
//                           (a name such as ENOSPC, or a number), in either
//                           order. A failing call returns -1 (MAP_FAILED,
//                           NULL) with that errno. Ops and their defaults:
//                             open-mem     open of the redirected /dev/mem   EACCES
//                             open-fb      open of the redirected /dev/fb0   ENOENT
//                             fscreeninfo  FBIOGET_FSCREENINFO               EINVAL
//                             vscreeninfo  FBIOGET_VSCREENINFO               EINVAL
//                             mmap         mapping a redirected device       ENOMEM
//                             munmap       unmapping such a mapping          EINVAL
//                             read         read() from a regular file that
//                                          is not a redirected device        EIO
//                             write-fb     write() to the redirected fb      EIO
//                             create       O_CREAT open (or fopen "w"/"a",
//                                          mkstemp family) of a regular file EACCES
//                             write-file   write()/writev()/pwrite() to a regular file
//                                          that is not a redirected device   ENOSPC
//                             rename       rename, renameat, renameat2       EIO
//                             fsync        fsync() or fdatasync() of a
//                                          regular file that is not a
//                                          redirected device                 EIO
//   DEVNODE_LOG=<file>      appends one line per event, in order:
//                             open /dev/fb0                      (redirected open)
//                             open-read <path>                   (O_RDONLY open or
//                                                                 fopen "r" of a
//                                                                 regular file)
//                             fb-write <bytes> at <offset>       (bytes written)
//                             mmap <device> <length> at <offset> -> <address>
//                             munmap <device> <length> at <address>
//                             sleep <milliseconds> rss <KiB>     (asked length;
//                                                                 resident set size)
//                             stop                               (see below)
//                           Numbers are decimal; a sleep that is not a whole
//                           number of milliseconds shows a fraction ("1.5").
//   DEVNODE_SWAP=<moment>:<path>:<target>
//                           at the first injected failure (moment "failure")
//                           or just before the first unlink or unlinkat
//                           ("unlink"), once: <path> is renamed to
//                           <path>.swapped and a symbolic link to <target>
//                           takes its place, as another user racing the
//                           program would swap a directory or a file.
//   DEVNODE_AS_DEVICE=<file>=<major>:<minor>
//                           fstat of a descriptor of <file> (a regular file)
//                           reports a character device of that number
//                           (64-bit C libraries: fstat, fstat64).
//   DEVNODE_SHORT_WRITES=N  write()/pwrite() to a regular file that is not a
//                           redirected device takes at most N bytes a call.
//   DEVNODE_MAX_SLEEPS=N    the (N+1)-th sleep logs "stop" and ends the process
//                           with exit(0) (standard output is flushed).
//
// While loaded, sleep, usleep, nanosleep and clock_nanosleep return at once.
//
// Fail closed: any open of "/dev/mem" or of a "/dev/fb*" path that is not
// redirected (only /dev/fb0 can be) ends the process at once with
//   devnode: refusing to open real <path>: not redirected
// on standard error and exit status 125. So does a use of a file directly in
// /tmp by the calls DEVNODE_TMP names while it is not set ("open", "rename"
// or "unlink" in that line). Paths are compared after lexical
// normalisation ("//", ".", ".."), relative paths against the working
// directory or the directory descriptor given to openat. A malformed
// DEVNODE_* value also ends the process with status 125.
//
// Interposed entry points: open, open64, openat, openat64, __open_2,
// __open64_2, __openat_2, __openat64_2, creat, creat64, fopen, fopen64,
// close, fclose, ioctl (and __ioctl_time64 on 32-bit), mmap, mmap64, munmap,
// read, __read_chk, write, writev, pwrite, pwrite64, fsync, fdatasync, rename, renameat,
// renameat2, unlink, unlinkat, the mkstemp family, sleep, usleep, nanosleep, clock_nanosleep (and __nanosleep64,
// __clock_nanosleep_time64 on 32-bit). Reads and writes that stdio streams
// make internally are not seen; duplicated descriptors are not tracked.
#pragma once

// The interposed functions must carry their own C library names, not the
// 64-bit aliases the project-wide settings would pick for them.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <dlfcn.h>

namespace devnode {

// A device the library stands in for.
enum class node : std::uint8_t { none, mem, fb, other_fb };

const char *node_path(node kind);

// The next definition of a C library function, past this library.
template <typename F>
F next_symbol(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Configuration from the environment.
enum class op : std::uint8_t {
    open_mem, open_fb, fscreeninfo, vscreeninfo, mmap, munmap, read,
    write_fb, create, write_file, rename, fsync, count
};

struct fb_geometry {
    std::uint32_t _xres, _yres, _bpp, _xres_virtual, _yres_virtual;
};

const char *redirect_path(node kind); // nullptr when not redirected
const char *tmp_directory();          // DEVNODE_TMP; nullptr when not set
const fb_geometry &geometry();
long max_sleeps();                     // negative: unlimited
std::size_t short_writes();            // DEVNODE_SHORT_WRITES; 0: writes as asked
bool wants_failure(op which);          // any DEVNODE_FAIL entry for it
// Counts one call of `which`; true (errno set) when that call must fail.
bool inject_failure(op which);
// DEVNODE_AS_DEVICE: the file fstat reports as a character device, and
// its number; nullptr when none is.
struct device_look {
    char _path[4096];
    unsigned _major, _minor;
};
const device_look *dressed_file();
// DEVNODE_SWAP: at its moment ("failure": the first injected failure;
// "unlink": the first unlink or unlinkat), once, its path is renamed to
// <path>.swapped and a symbolic link to its target takes its place, as
// another user racing the program would.
void swap_at(const char *moment);

// Paths.
node classify_path(int dirfd, const char *path, char *normalised, std::size_t size);
// For a file directly in /tmp, writes its place in DEVNODE_TMP to `out` and
// returns true, or refuses to `action` it when DEVNODE_TMP is not set; false
// for any other path (`normalised` as classify_path gives it).
bool tmp_target(const char *normalised, char *out, std::size_t size, const char *action);
[[noreturn]] void refuse(const char *normalised, const char *action = "open");
// Prints the line on standard error and ends the process with status 125.
[[noreturn]] void end_run(const char *format, ...) __attribute__((format(printf, 1, 2)));
bool is_regular_fd(int fd);

// Descriptors and mappings of redirected devices.
void mark_fd(int fd, node kind);
node fd_node(int fd);
void add_mapping(void *address, std::size_t length, node kind);
node find_mapping(void *address);
void remove_mapping(void *address);

// The event log.
bool logging();
void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void record_sleep(std::uint64_t nanoseconds);

// Unwrapped C library calls, for the library's own use.
int real_open(const char *path, int flags, unsigned mode);
long real_read(int fd, void *buffer, std::size_t size);
long real_write(int fd, const void *buffer, std::size_t size);
int real_close(int fd);

} // namespace devnode
