// The C library calls the device build's platform layer makes, handed to the
// model's platform layer: opening /dev/mem, mapping and unmapping its
// windows, closing it, sleeping and reading the monotonic clock.
#include "bustrap.h"

#include "core.h"
#include "machine.h"
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <utime.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace bustrap {

// Starts false: every interposed call is the program's until a model_call sets it.
bool in_model = false;

// stdout is flushed by hand because _exit runs no stdio cleanup, so output the program already
// printed still appears before the refusal. Messages longer than 511 characters are cut.
void refuse(const char *format, ...)
{
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::fflush(stdout);
    std::fprintf(stderr, "bustrap: %s\n", message);
    _exit(REFUSAL_STATUS);
}

namespace {

// A fixed table of descriptors currently opened as /dev/mem. add_mem_fd refuses a seventeenth.
constexpr unsigned MAX_FDS = 16;
int mem_fds[MAX_FDS];
unsigned mem_fd_count = 0;

const char *mem_file = nullptr;  // where opens of /dev/mem go
struct stat mem_file_st {};      // and which file that is
struct stat dev_st {};           // the directory /dev, where a new "mem" would be the device's name

using openat_fn = int (*)(int, const char *, int, ...);
using mmap_fn = void *(*)(void *, std::size_t, int, int, int, off_t);
using mmap64_fn = void *(*)(void *, std::size_t, int, int, int, off64_t);
using munmap_fn = int (*)(void *, std::size_t);
using close_fn = int (*)(int);

// Looked up once through RTLD_NEXT, so this reaches the C library's openat rather than the
// interposed one below.
int real_openat(int dirfd, const char *path, int flags, unsigned mode)
{
    static const auto fn = next_symbol<openat_fn>("openat");
    return fn(dirfd, path, flags, mode);
}

// "/dev/mem" however it is spelled: repeated slashes, "." and ".." steps.
bool names_dev_mem(int dirfd, const char *path)
{
    // A null path never names /dev/mem, so open_through falls through to the guard and the real
    // call.
    if (path == nullptr)
        return false;
    char joined[4096];
    // A relative path is joined to the working directory, or to the directory descriptor's target
    // read from /proc/self/fd. readlink does not terminate its result, hence the added terminator.
    if (path[0] == '/') {
        std::snprintf(joined, sizeof joined, "%s", path);
    } else {
        char base[2048];
        if (dirfd == AT_FDCWD) {
            if (getcwd(base, sizeof base) == nullptr)
                return false;
        } else {
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
            const ssize_t n = readlink(link, base, sizeof base - 1);
            if (n < 0)
                return false;
            base[n] = '\0';
        }
        std::snprintf(joined, sizeof joined, "%s/%s", base, path);
    }
    // Lexical normalisation into `parts`.
    char normal[4096] = "";
    std::size_t length = 0;
    // strtok_r drops empty components, so repeated slashes vanish. A ".." removes the last kept
    // component. Traced: "/dev/./../dev//mem" gives "/dev", skips ".", drops back to "", then
    // builds "/dev" and "/dev/mem". Symbolic links are not resolved here: another name for the
    // device is not redirected, and guard judges it by identity instead.
    for (char *save = nullptr, *part = strtok_r(joined, "/", &save); part != nullptr;
         part = strtok_r(nullptr, "/", &save)) {
        if (std::strcmp(part, ".") == 0)
            continue;
        if (std::strcmp(part, "..") == 0) {
            while (length > 0 && normal[length - 1] != '/')
                --length;
            if (length > 0)
                --length;
            normal[length] = '\0';
            continue;
        }
        length += static_cast<std::size_t>(
            std::snprintf(normal + length, sizeof normal - length, "/%s", part));
        // A normalised path too long for the buffer is treated as not /dev/mem.
        if (length >= sizeof normal)
            return false;
    }
    return std::strcmp(normal, "/dev/mem") == 0;
}

// Identity by device and inode, so hard links and different spellings of one file compare equal.
bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why a call may not reach `path` (from `dirfd`): the kernel's memory
// devices (mem, kmem, port), /dev/mem itself, and for a call that writes,
// the stand-in file; nullptr when it may.  The file is the one the kernel
// resolves the path to, its final symbolic link followed when `follow`; a
// name that does not exist yet is the one a creation would make, through a
// dangling link too, and is compared as /dev's identity and "mem".
const char *forbidden(int dirfd, const char *path, bool follow, bool writes)
{
    // A path too long to copy is passed on, since the real call rejects it anyway.
    char name[PATH_MAX];
    if (path == nullptr || std::snprintf(name, sizeof name, "%s", path) >= static_cast<int>(sizeof name))
        return nullptr;  // the kernel refuses it alike
    // Each round either judges an existing file or follows one dangling link. After 40 rounds it
    // stops, as the closing comment says.
    for (int links = 0; links < 40; ++links) {
        struct stat st {};
        if (fstatat(dirfd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) {
            struct stat dev_mem {};
            // Character devices 1:1, 1:2 and 1:4 are refused under any name. The message uses a
            // static buffer, which is enough because refuse ends the process.
            if (S_ISCHR(st.st_mode) &&
                (st.st_rdev == makedev(1, 1) || st.st_rdev == makedev(1, 2) || st.st_rdev == makedev(1, 4))) {
                static char device[64];
                std::snprintf(device, sizeof device, "it is the kernel's memory device %u:%u", major(st.st_rdev),
                              minor(st.st_rdev));
                return device;
            }
            // Compared by identity, so a link or copy of the device node under another name is
            // caught too.
            if (stat("/dev/mem", &dev_mem) == 0 && same_file(st, dev_mem))
                return "it is /dev/mem, which this run reaches only as BUSTRAP_MEM";
            // The BUSTRAP_MEM file may be read by anyone; only calls that change it are refused.
            if (writes && same_file(st, mem_file_st))
                return "it is BUSTRAP_MEM, which takes the bus traffic only";
            return nullptr;
        }
        // Any error other than a missing name, such as EACCES, lets the real call fail the same
        // way.
        if (errno != ENOENT)
            return nullptr;  // the call fails alike
        char *slash = std::strrchr(name, '/');
        // Trailing slashes are stripped so "/dev/mem/" is judged as "/dev/mem". A lone leading
        // slash is kept.
        while (slash != nullptr && slash != name && slash[1] == '\0') {  // "dir/name/"
            *slash = '\0';
            slash = std::strrchr(name, '/');
        }
        char target[PATH_MAX];
        // Without following, no link is read, and the name is judged as one a creation would make.
        const ssize_t length = follow ? readlinkat(dirfd, name, target, sizeof target - 1) : -1;
        if (length < 0) {
            // Nothing there: a creation makes the last name in its directory.
            const char *last = name;
            const char *parent = ".";
            // Splits off the last component. "/mem" gives parent "/" and "mem", "/dev/mem" gives
            // "/dev" and "mem", and a bare "mem" has parent ".". Only the name "mem" in a
            // directory identical to /dev is refused.
            if (slash == name) {
                last = name + 1;
                parent = "/";
            } else if (slash != nullptr) {
                *slash = '\0';
                last = slash + 1;
                parent = name;
            }
            struct stat dir {};
            if (std::strcmp(last, "mem") == 0 && fstatat(dirfd, parent, &dir, 0) == 0 && same_file(dir, dev_st))
                return "it would be /dev/mem, which this run reaches only as BUSTRAP_MEM";
            return nullptr;
        }
        // A dangling link: the kernel creates what it names, a relative name
        // in the link's own directory.
        target[length] = '\0';
        // A relative link target replaces only the last component. With "/tmp/l" pointing to
        // "mem", the prefix is the five bytes "/tmp/" and the next name is "/tmp/mem". An absolute
        // target replaces the whole name.
        const int directory = target[0] == '/' || slash == nullptr ? 0 : static_cast<int>(slash + 1 - name);
        char next[PATH_MAX];
        if (std::snprintf(next, sizeof next, "%.*s%s", directory, name, target) >= static_cast<int>(sizeof next))
            return nullptr;
        // The resolved name goes round the loop again and may itself be a dangling link.
        std::memcpy(name, next, sizeof name);
    }
    return nullptr;  // the kernel gives up too (ELOOP)
}

// Ends the run when `call` may not reach `path`.
void guard(const char *call, int dirfd, const char *path, bool follow, bool writes)
{
    // errno is restored so the checks' own failed stat calls do not change the errno the real call
    // starts with.
    const int saved = errno;
    if (const char *why = forbidden(dirfd, path, follow, writes))
        refuse("refusing %s '%s': %s", call, path, why);
    errno = saved;
}

bool opens_for_writing(int flags)
{
    // Any write access mode counts, and so does truncation, even with O_RDONLY.
    return (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
}

// A null path where the C library declares none may be given.
bool no_path(const char *path)
{
    return path == nullptr;
}

// Ends the run when `call` would write, cut, allocate or change the
// descriptor `fd` holding the stand-in, under whatever number: it takes the
// bus traffic only, and its lock.
void guard_descriptor(const char *call, int fd)
{
    // The model's own writes, made inside a model_call, are not checked.
    if (in_model)
        return;
    const int saved = errno;
    struct stat st {};
    // The fstat test catches the file under a number the table does not hold, such as one made by
    // dup.
    if (is_mem_fd(fd) || (fstat(fd, &st) == 0 && same_file(st, mem_file_st)))
        refuse("refusing %s descriptor %d: it is BUSTRAP_MEM, which takes the bus traffic only", call, fd);
    errno = saved;
}

// The model's descriptor number, holding the redirected file opened as the
// program asked: the program's flock and flags are on the real file.
int open_mem(int flags)
{
    // The model first allocates its descriptor number inside a model_call, so its own opens reach
    // the C library directly.
    int fd;
    {
        model_call inside;
        fd = platform::open_mem();
    }
    if (fd < 0)
        return -1;
    // The real file is opened with the program's flags minus those that create or truncate. dup3
    // puts it on the model's number, so flock, O_SYNC and the access mode checked by map_mem
    // belong to a real descriptor.
    const int real = real_openat(AT_FDCWD, mem_file, flags & ~(O_CREAT | O_TRUNC | O_EXCL | O_TMPFILE), 0);
    // On failure both descriptors are released and the errno of the failing step is returned to
    // the caller.
    if (real < 0 || dup3(real, fd, flags & O_CLOEXEC) < 0) {
        const int saved = errno;
        model_call inside;
        (void)platform::close_fd(fd);
        if (real >= 0)
            (void)close(real);
        errno = saved;
        return -1;
    }
    {
        // The temporary descriptor is closed under model_call, so the interposed close passes it
        // to the C library.
        model_call inside;
        (void)close(real);
    }
    // The number is tracked only once the whole open has succeeded, so failed opens leave no
    // entry.
    add_mem_fd(fd);
    return fd;
}

// Only an open that can map a window (read-only or read-write, creating
// and truncating nothing) is the program's /dev/mem; any other reaches the
// forbidden targets no further than the check.
int open_through(const char *call, int dirfd, const char *path, int flags, unsigned mode)
{
    // For example, O_RDWR | O_SYNC is redirected. O_WRONLY, or any open carrying O_CREAT, O_TRUNC,
    // O_APPEND or O_TMPFILE, is only guarded, and a guarded open of /dev/mem itself is refused.
    const bool maps = (flags & O_ACCMODE) != O_WRONLY && (flags & (O_CREAT | O_TRUNC | O_APPEND | O_TMPFILE)) == 0;
    if (!in_model && maps && names_dev_mem(dirfd, path))
        return open_mem(flags);
    // Links are followed unless O_NOFOLLOW is given, matching how the kernel resolves the open.
    guard(call, dirfd, path, (flags & O_NOFOLLOW) == 0, opens_for_writing(flags));
    return real_openat(dirfd, path, flags, mode);
}

unsigned mode_argument(int flags, va_list args)
{
    // The mode argument exists only with O_CREAT or O_TMPFILE. O_TMPFILE shares bits with
    // O_DIRECTORY, so its whole mask must match.
    const bool needs = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return needs ? static_cast<unsigned>(va_arg(args, int)) : 0u;
}

const char *flag_text(int flags)
{
    // A static buffer, rewritten on each call and used by one message at a time.
    static char text[64];
    const int access_mode = flags & O_ACCMODE;
    std::snprintf(text, sizeof text, "%s%s",
                  access_mode == O_RDWR ? "read-write" : access_mode == O_RDONLY ? "read-only" : "write-only",
                  (flags & O_SYNC) == O_SYNC ? " with synchronous writes" : " without synchronous writes");
    return text;
}

void *map_mem(std::size_t length, int prot, int flags, int fd, long long offset)
{
    // Each check reports through the model's violation with the exact values asked for.
    const sim::core &c = sim::machine::get().state();
    // The flags read here are the program's own, placed on this number by open_mem's dup3.
    const int fd_flags = fcntl(fd, F_GETFL);
    if (prot != (PROT_READ | PROT_WRITE) || flags != MAP_SHARED)
        c.violation("mapping of %zu bytes at physical 0x%08llx with protection 0x%x and flags 0x%x: a window is "
                    "mapped read-write (0x%x) and shared (0x%x) only",
                    length, offset, static_cast<unsigned>(prot), static_cast<unsigned>(flags),
                    static_cast<unsigned>(PROT_READ | PROT_WRITE), static_cast<unsigned>(MAP_SHARED));
    if (fd_flags < 0 || (fd_flags & O_ACCMODE) != O_RDWR || (fd_flags & O_SYNC) != O_SYNC)
        c.violation("mapping of %zu bytes at physical 0x%08llx through /dev/mem opened %s: the windows need it "
                    "read-write with synchronous writes",
                    length, offset, fd_flags < 0 ? "(unreadable flags)" : flag_text(fd_flags));
    // The offset is the physical address and must fit the 32-bit bus.
    if (offset < 0 || offset > 0xFFFFFFFFll)
        c.violation("mapping of %zu bytes at physical 0x%llx, past the 32-bit bus", length, offset);
    void *model;
    {
        model_call inside;
        model = platform::map_phys(fd, static_cast<std::uint32_t>(offset), length);
    }
    if (model == MAP_FAILED)
        return MAP_FAILED;
    // The model maps the physical range first. The program then receives a faulting window for
    // that range, not the model's pointer, so each access traps and reaches the model through the
    // decoder.
    return map_window(static_cast<std::uint32_t>(offset), length);
}

template <typename Fn, typename Off>
void *mmap_through(const char *name, void *address, std::size_t length, int prot, int flags, int fd, Off offset)
{
    // Only a file mapping of a tracked descriptor, outside the model, is a window. Everything
    // else, including the model's own mappings, goes to the next mmap.
    if (!in_model && fd >= 0 && (flags & MAP_ANONYMOUS) == 0 && is_mem_fd(fd))
        return map_mem(length, prot, flags, fd, static_cast<long long>(offset));
    // One lookup per template instance, so mmap and mmap64 each reach their own C library symbol.
    static const auto fn = next_symbol<Fn>(name);
    return fn(address, length, prot, flags, fd, offset);
}

#if __TIMESIZE == 32
// The C library's 64-bit time layout on 32-bit little-endian targets.
struct timespec64 {
    // Whole seconds; nsec and padding fill the other eight bytes of the 16-byte layout.
    std::int64_t sec;
    std::int32_t nsec;
    std::int32_t padding;
};
#endif

// A relative sleep of whole seconds on the model's clock; gives the seconds
// a signal left unslept (only when the model sleeps for real).
bool model_sleep(long long seconds, long long nanoseconds, long long &left)
{
    // Invalid times fail with EINVAL, as nanosleep would.
    if (seconds < 0 || nanoseconds < 0 || nanoseconds >= 1000000000) {
        errno = EINVAL;
        return false;
    }
    // Any fractional part ends the run; nothing is rounded.
    if (nanoseconds != 0)
        refuse("a sleep of %lld.%09lld s: the model's clock sleeps whole seconds only", seconds, nanoseconds);
    model_call inside;
    // The machine reports the seconds left when a signal cut the sleep short; a positive value
    // becomes EINTR.
    left = sim::machine::get().sleep(static_cast<unsigned>(seconds));
    if (left > 0) {
        errno = EINTR;
        return false;
    }
    return true;
}

std::uint64_t model_now_ns()
{
    model_call inside;
    // The model clock in nanoseconds. The callers split it into seconds and the remainder:
    // 2500000000 gives 2 s and 500000000 ns.
    return sim::machine::get().state().clock.now;
}

// Runs when the library loads, before the program's main. It records the identities of the
// BUSTRAP_MEM file and /dev that forbidden compares against, and arms the trap only once those
// exist.
__attribute__((constructor)) void start()
{
    mem_file = std::getenv("BUSTRAP_MEM");
    if (mem_file == nullptr || mem_file[0] == '\0')
        refuse("refusing to start: /dev/mem is not redirected (BUSTRAP_MEM is not set)");
    // A relative path or a non-regular file, such as the device node itself, refuses the run.
    if (mem_file[0] != '/' || stat(mem_file, &mem_file_st) != 0 || !S_ISREG(mem_file_st.st_mode))
        refuse("refusing to start: BUSTRAP_MEM '%s' is not an absolute path of a regular file", mem_file);
    if (stat("/dev", &dev_st) != 0)
        refuse("refusing to start: cannot look at /dev: %s", std::strerror(errno));
    install_trap();
}

} // namespace

void add_mem_fd(int fd)
{
    // Beyond 16 open descriptors the run is refused rather than losing track of one.
    if (mem_fd_count == MAX_FDS)
        refuse("more than %u descriptors of /dev/mem", MAX_FDS);
    mem_fds[mem_fd_count++] = fd;
}

bool is_mem_fd(int fd)
{
    for (unsigned i = 0; i < mem_fd_count; ++i) {
        if (mem_fds[i] == fd)
            return true;
    }
    return false;
}

void forget_mem_fd(int fd)
{
    for (unsigned i = 0; i < mem_fd_count; ++i) {
        if (mem_fds[i] == fd) {
            // The last entry moves into the freed slot, so order is not kept. An untracked number
            // is ignored.
            mem_fds[i] = mem_fds[--mem_fd_count];
            return;
        }
    }
}

} // namespace bustrap

using namespace bustrap;

// Default visibility, so the dynamic linker binds the program's calls to these definitions ahead
// of the C library's.
#define BUSTRAP_EXPORT extern "C" __attribute__((visibility("default")))

BUSTRAP_EXPORT int open(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    // Reads the variadic mode only when the flags say one was passed.
    const unsigned mode = mode_argument(flags, args);
    va_end(args);
    return open_through("open of", AT_FDCWD, path, flags, mode);
}

// The 64-bit entry adds O_LARGEFILE before judging, so the forwarded flags match what the C
// library's open64 would use.
BUSTRAP_EXPORT int open64(const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const unsigned mode = mode_argument(flags, args);
    va_end(args);
    return open_through("open of", AT_FDCWD, path, flags | O_LARGEFILE, mode);
}

BUSTRAP_EXPORT int openat(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const unsigned mode = mode_argument(flags, args);
    va_end(args);
    return open_through("openat of", dirfd, path, flags, mode);
}

BUSTRAP_EXPORT int openat64(int dirfd, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const unsigned mode = mode_argument(flags, args);
    va_end(args);
    return open_through("openat of", dirfd, path, flags | O_LARGEFILE, mode);
}

// These checked entries receive no mode, so 0 is passed on.
BUSTRAP_EXPORT int __open_2(const char *path, int flags)
{
    return open_through("open of", AT_FDCWD, path, flags, 0);
}

BUSTRAP_EXPORT int __open64_2(const char *path, int flags)
{
    return open_through("open of", AT_FDCWD, path, flags | O_LARGEFILE, 0);
}

BUSTRAP_EXPORT int __openat_2(int dirfd, const char *path, int flags)
{
    return open_through("openat of", dirfd, path, flags, 0);
}

BUSTRAP_EXPORT int __openat64_2(int dirfd, const char *path, int flags)
{
    return open_through("openat of", dirfd, path, flags | O_LARGEFILE, 0);
}

BUSTRAP_EXPORT int creat(const char *path, mode_t mode)
{
    // creat is open with create, write-only and truncate, so it is never redirected and is always
    // judged as a write.
    return open_through("creat of", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode);
}

BUSTRAP_EXPORT int creat64(const char *path, mode_t mode)
{
    return open_through("creat of", AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC | O_LARGEFILE, mode);
}

// Nothing else may reach the memory devices, /dev/mem or the stand-in
// either: the stream opens, and the calls that put a file under a name or
// cut one short.
BUSTRAP_EXPORT FILE *fopen(const char *path, const char *mode)
{
    // A mode containing w, a or + may write or create the file; "r" and "rb" only read.
    guard("fopen of", AT_FDCWD, path, true, mode != nullptr && std::strpbrk(mode, "wa+") != nullptr);
    static const auto fn = next_symbol<FILE *(*)(const char *, const char *)>("fopen");
    return fn(path, mode);
}

BUSTRAP_EXPORT FILE *fopen64(const char *path, const char *mode)
{
    guard("fopen of", AT_FDCWD, path, true, mode != nullptr && std::strpbrk(mode, "wa+") != nullptr);
    static const auto fn = next_symbol<FILE *(*)(const char *, const char *)>("fopen64");
    return fn(path, mode);
}

BUSTRAP_EXPORT int rename(const char *from, const char *to)
{
    // Both names are judged without following links, since rename acts on the names themselves.
    // The destination is judged first.
    guard("rename onto", AT_FDCWD, to, false, true);
    guard("rename of", AT_FDCWD, from, false, true);
    static const auto fn = next_symbol<int (*)(const char *, const char *)>("rename");
    return fn(from, to);
}

BUSTRAP_EXPORT int renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    guard("renameat onto", to_dir, to, false, true);
    guard("renameat of", from_dir, from, false, true);
    static const auto fn = next_symbol<int (*)(int, const char *, int, const char *)>("renameat");
    return fn(from_dir, from, to_dir, to);
}

BUSTRAP_EXPORT int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
    guard("renameat2 onto", to_dir, to, false, true);
    guard("renameat2 of", from_dir, from, false, true);
    static const auto fn = next_symbol<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    return fn(from_dir, from, to_dir, to, flags);
}

BUSTRAP_EXPORT int link(const char *from, const char *to)
{
    // Only the new name is judged: making a name "mem" in /dev, or a new name over a forbidden
    // file, ends the run.
    guard("link onto", AT_FDCWD, to, false, true);
    static const auto fn = next_symbol<int (*)(const char *, const char *)>("link");
    return fn(from, to);
}

BUSTRAP_EXPORT int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    guard("linkat onto", to_dir, to, false, true);
    static const auto fn = next_symbol<int (*)(int, const char *, int, const char *, int)>("linkat");
    return fn(from_dir, from, to_dir, to, flags);
}

BUSTRAP_EXPORT int truncate(const char *path, off_t length)
{
    // truncate follows links, so the file a link names is what gets judged.
    guard("truncate of", AT_FDCWD, path, true, true);
    static const auto fn = next_symbol<int (*)(const char *, off_t)>("truncate");
    return fn(path, length);
}

BUSTRAP_EXPORT int truncate64(const char *path, off64_t length)
{
    guard("truncate of", AT_FDCWD, path, true, true);
    static const auto fn = next_symbol<int (*)(const char *, off64_t)>("truncate64");
    return fn(path, length);
}

// Nor may a call replace, re-stream, remove, move away, re-own or re-date
// them, or make /dev/mem: by the path the kernel resolves, a name made by
// the call judged as it would be made (no link followed).
BUSTRAP_EXPORT FILE *freopen(const char *path, const char *mode, FILE *stream)
{
    guard("freopen of", AT_FDCWD, path, true, mode != nullptr && std::strpbrk(mode, "wa+") != nullptr);
    static const auto fn = next_symbol<FILE *(*)(const char *, const char *, FILE *)>("freopen");
    return fn(path, mode, stream);
}

BUSTRAP_EXPORT FILE *freopen64(const char *path, const char *mode, FILE *stream)
{
    guard("freopen of", AT_FDCWD, path, true, mode != nullptr && std::strpbrk(mode, "wa+") != nullptr);
    static const auto fn = next_symbol<FILE *(*)(const char *, const char *, FILE *)>("freopen64");
    return fn(path, mode, stream);
}

BUSTRAP_EXPORT int chmod(const char *path, mode_t mode)
{
    guard("chmod of", AT_FDCWD, path, true, true);
    static const auto fn = next_symbol<int (*)(const char *, mode_t)>("chmod");
    return fn(path, mode);
}

BUSTRAP_EXPORT int fchmodat(int dirfd, const char *path, mode_t mode, int flags)
{
    guard("fchmodat of", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0, true);
    static const auto fn = next_symbol<int (*)(int, const char *, mode_t, int)>("fchmodat");
    return fn(dirfd, path, mode, flags);
}

BUSTRAP_EXPORT int chown(const char *path, uid_t owner, gid_t group)
{
    guard("chown of", AT_FDCWD, path, true, true);
    static const auto fn = next_symbol<int (*)(const char *, uid_t, gid_t)>("chown");
    return fn(path, owner, group);
}

BUSTRAP_EXPORT int lchown(const char *path, uid_t owner, gid_t group)
{
    // The l-variants act on the link itself, so no link is followed.
    guard("lchown of", AT_FDCWD, path, false, true);
    static const auto fn = next_symbol<int (*)(const char *, uid_t, gid_t)>("lchown");
    return fn(path, owner, group);
}

BUSTRAP_EXPORT int fchownat(int dirfd, const char *path, uid_t owner, gid_t group, int flags)
{
    guard("fchownat of", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0, true);
    static const auto fn = next_symbol<int (*)(int, const char *, uid_t, gid_t, int)>("fchownat");
    return fn(dirfd, path, owner, group, flags);
}

BUSTRAP_EXPORT int utimes(const char *path, const struct timeval times[2])
{
    guard("utimes of", AT_FDCWD, path, true, true);
    static const auto fn = next_symbol<int (*)(const char *, const struct timeval *)>("utimes");
    return fn(path, times);
}

BUSTRAP_EXPORT int lutimes(const char *path, const struct timeval times[2])
{
    guard("lutimes of", AT_FDCWD, path, false, true);
    static const auto fn = next_symbol<int (*)(const char *, const struct timeval *)>("lutimes");
    return fn(path, times);
}

BUSTRAP_EXPORT int utime(const char *path, const struct utimbuf *times)
{
    guard("utime of", AT_FDCWD, path, true, true);
    static const auto fn = next_symbol<int (*)(const char *, const struct utimbuf *)>("utime");
    return fn(path, times);
}

BUSTRAP_EXPORT int utimensat(int dirfd, const char *path, const struct timespec times[2], int flags)
{
    // With a null path the descriptor itself is changed, so it is judged as a descriptor.
    if (no_path(path))  // the descriptor's own file
        guard_descriptor("utimensat of", dirfd);
    else
        guard("utimensat of", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0, true);
    static const auto fn = next_symbol<int (*)(int, const char *, const struct timespec *, int)>("utimensat");
    return fn(dirfd, path, times, flags);
}

BUSTRAP_EXPORT int unlink(const char *path)
{
    // unlink removes the name, so a link called mem elsewhere is judged as that link, not its
    // target.
    guard("unlink of", AT_FDCWD, path, false, true);
    static const auto fn = next_symbol<int (*)(const char *)>("unlink");
    return fn(path);
}

BUSTRAP_EXPORT int unlinkat(int dirfd, const char *path, int flags)
{
    guard("unlinkat of", dirfd, path, false, true);
    static const auto fn = next_symbol<int (*)(int, const char *, int)>("unlinkat");
    return fn(dirfd, path, flags);
}

BUSTRAP_EXPORT int remove(const char *path)
{
    guard("remove of", AT_FDCWD, path, false, true);
    static const auto fn = next_symbol<int (*)(const char *)>("remove");
    return fn(path);
}

BUSTRAP_EXPORT int symlink(const char *target, const char *path)
{
    // Only the link's own name is judged; the target string is stored, not opened.
    guard("symlink onto", AT_FDCWD, path, false, true);
    static const auto fn = next_symbol<int (*)(const char *, const char *)>("symlink");
    return fn(target, path);
}

BUSTRAP_EXPORT int symlinkat(const char *target, int dirfd, const char *path)
{
    guard("symlinkat onto", dirfd, path, false, true);
    static const auto fn = next_symbol<int (*)(const char *, int, const char *)>("symlinkat");
    return fn(target, dirfd, path);
}

BUSTRAP_EXPORT int mkdir(const char *path, mode_t mode)
{
    // A directory, node or fifo named "mem" in /dev would create /dev/mem, so these creations are
    // judged too.
    guard("mkdir of", AT_FDCWD, path, false, true);
    static const auto fn = next_symbol<int (*)(const char *, mode_t)>("mkdir");
    return fn(path, mode);
}

BUSTRAP_EXPORT int mkdirat(int dirfd, const char *path, mode_t mode)
{
    guard("mkdirat of", dirfd, path, false, true);
    static const auto fn = next_symbol<int (*)(int, const char *, mode_t)>("mkdirat");
    return fn(dirfd, path, mode);
}

BUSTRAP_EXPORT int mknod(const char *path, mode_t mode, dev_t device)
{
    guard("mknod of", AT_FDCWD, path, false, true);
    static const auto fn = next_symbol<int (*)(const char *, mode_t, dev_t)>("mknod");
    return fn(path, mode, device);
}

BUSTRAP_EXPORT int mknodat(int dirfd, const char *path, mode_t mode, dev_t device)
{
    guard("mknodat of", dirfd, path, false, true);
    static const auto fn = next_symbol<int (*)(int, const char *, mode_t, dev_t)>("mknodat");
    return fn(dirfd, path, mode, device);
}

BUSTRAP_EXPORT int mkfifo(const char *path, mode_t mode)
{
    guard("mkfifo of", AT_FDCWD, path, false, true);
    static const auto fn = next_symbol<int (*)(const char *, mode_t)>("mkfifo");
    return fn(path, mode);
}

#if __TIMESIZE == 32
// With 64-bit time on a 32-bit target the C library takes these names; the
// times themselves are passed on untouched.
BUSTRAP_EXPORT int __utimes64(const char *path, const void *times)
{
    // Only the path is judged; the times pass through as an opaque pointer in the C library's
    // 64-bit layout.
    guard("utimes of", AT_FDCWD, path, true, true);
    static const auto fn = next_symbol<int (*)(const char *, const void *)>("__utimes64");
    return fn(path, times);
}

BUSTRAP_EXPORT int __lutimes64(const char *path, const void *times)
{
    guard("lutimes of", AT_FDCWD, path, false, true);
    static const auto fn = next_symbol<int (*)(const char *, const void *)>("__lutimes64");
    return fn(path, times);
}

BUSTRAP_EXPORT int __utime64(const char *path, const void *times)
{
    guard("utime of", AT_FDCWD, path, true, true);
    static const auto fn = next_symbol<int (*)(const char *, const void *)>("__utime64");
    return fn(path, times);
}

BUSTRAP_EXPORT int __utimensat64(int dirfd, const char *path, const void *times, int flags)
{
    if (no_path(path))
        guard_descriptor("utimensat of", dirfd);
    else
        guard("utimensat of", dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0, true);
    static const auto fn = next_symbol<int (*)(int, const char *, const void *, int)>("__utimensat64");
    return fn(dirfd, path, times, flags);
}

BUSTRAP_EXPORT int __futimens64(int fd, const void *times)
{
    guard_descriptor("futimens of", fd);
    static const auto fn = next_symbol<int (*)(int, const void *)>("__futimens64");
    return fn(fd, times);
}
#endif

// A file handle names no path to judge before the open: refused.
BUSTRAP_EXPORT int open_by_handle_at(int, struct file_handle *, int)
{
    // refuse never returns, so no value is needed.
    refuse("refusing open_by_handle_at: a file handle names no path the harness can judge before the open");
}

// The descriptor holding the stand-in takes the bus traffic's lock only:
// nothing written, cut, allocated, re-owned or re-dated through it.
BUSTRAP_EXPORT ssize_t write(int fd, const void *buffer, std::size_t size)
{
    // Writes to any other descriptor pass straight through after one fstat.
    guard_descriptor("write to", fd);
    static const auto fn = next_symbol<ssize_t (*)(int, const void *, std::size_t)>("write");
    return fn(fd, buffer, size);
}

BUSTRAP_EXPORT ssize_t writev(int fd, const struct iovec *parts, int count)
{
    guard_descriptor("writev to", fd);
    static const auto fn = next_symbol<ssize_t (*)(int, const struct iovec *, int)>("writev");
    return fn(fd, parts, count);
}

BUSTRAP_EXPORT ssize_t pwrite(int fd, const void *buffer, std::size_t size, off_t at)
{
    guard_descriptor("pwrite to", fd);
    static const auto fn = next_symbol<ssize_t (*)(int, const void *, std::size_t, off_t)>("pwrite");
    return fn(fd, buffer, size, at);
}

BUSTRAP_EXPORT ssize_t pwrite64(int fd, const void *buffer, std::size_t size, off64_t at)
{
    guard_descriptor("pwrite to", fd);
    static const auto fn = next_symbol<ssize_t (*)(int, const void *, std::size_t, off64_t)>("pwrite64");
    return fn(fd, buffer, size, at);
}

BUSTRAP_EXPORT int ftruncate(int fd, off_t length)
{
    guard_descriptor("ftruncate of", fd);
    static const auto fn = next_symbol<int (*)(int, off_t)>("ftruncate");
    return fn(fd, length);
}

BUSTRAP_EXPORT int ftruncate64(int fd, off64_t length)
{
    guard_descriptor("ftruncate of", fd);
    static const auto fn = next_symbol<int (*)(int, off64_t)>("ftruncate64");
    return fn(fd, length);
}

BUSTRAP_EXPORT int fallocate(int fd, int mode, off_t at, off_t length)
{
    guard_descriptor("fallocate of", fd);
    static const auto fn = next_symbol<int (*)(int, int, off_t, off_t)>("fallocate");
    return fn(fd, mode, at, length);
}

BUSTRAP_EXPORT int fallocate64(int fd, int mode, off64_t at, off64_t length)
{
    guard_descriptor("fallocate of", fd);
    static const auto fn = next_symbol<int (*)(int, int, off64_t, off64_t)>("fallocate64");
    return fn(fd, mode, at, length);
}

BUSTRAP_EXPORT int posix_fallocate(int fd, off_t at, off_t length)
{
    guard_descriptor("posix_fallocate of", fd);
    static const auto fn = next_symbol<int (*)(int, off_t, off_t)>("posix_fallocate");
    return fn(fd, at, length);
}

BUSTRAP_EXPORT int posix_fallocate64(int fd, off64_t at, off64_t length)
{
    guard_descriptor("posix_fallocate of", fd);
    static const auto fn = next_symbol<int (*)(int, off64_t, off64_t)>("posix_fallocate64");
    return fn(fd, at, length);
}

BUSTRAP_EXPORT int fchmod(int fd, mode_t mode)
{
    guard_descriptor("fchmod of", fd);
    static const auto fn = next_symbol<int (*)(int, mode_t)>("fchmod");
    return fn(fd, mode);
}

BUSTRAP_EXPORT int fchown(int fd, uid_t owner, gid_t group)
{
    guard_descriptor("fchown of", fd);
    static const auto fn = next_symbol<int (*)(int, uid_t, gid_t)>("fchown");
    return fn(fd, owner, group);
}

BUSTRAP_EXPORT int futimens(int fd, const struct timespec times[2])
{
    guard_descriptor("futimens of", fd);
    static const auto fn = next_symbol<int (*)(int, const struct timespec *)>("futimens");
    return fn(fd, times);
}

// The system calls the C library has no wrapper for, or that a program
// makes raw: the same checks at the raw entry, by the call's number.
BUSTRAP_EXPORT long syscall(long number, ...)
{
    va_list args;
    va_start(args, number);
    // Six arguments are always read and forwarded, whatever the call takes.
    long a[6];
    for (long &argument : a)
        argument = va_arg(args, long);
    va_end(args);
    const auto path = [&](int i) { return reinterpret_cast<const char *>(a[i]); };
    const auto fd = [&](int i) { return static_cast<int>(a[i]); };
    switch (number) {
#ifdef SYS_open
    case SYS_open:
        // The raw open is only judged here, never redirected: only the C library entries reach
        // open_mem.
        guard("open of", AT_FDCWD, path(0), (a[1] & O_NOFOLLOW) == 0, opens_for_writing(static_cast<int>(a[1])));
        break;
#endif
#ifdef SYS_creat
    case SYS_creat: guard("creat of", AT_FDCWD, path(0), true, true); break;
#endif
    case SYS_openat:
        guard("openat of", fd(0), path(1), (a[2] & O_NOFOLLOW) == 0, opens_for_writing(static_cast<int>(a[2])));
        break;
#ifdef SYS_openat2
    case SYS_openat2: {
        // struct open_how begins with its 64-bit flags.
        std::uint64_t how_flags = 0;
        // A null open_how leaves the flags at 0, which is judged as a read-only open.
        if (a[2] != 0)
            std::memcpy(&how_flags, reinterpret_cast<const void *>(a[2]), sizeof how_flags);
        const int flags = static_cast<int>(how_flags);
        guard("openat2 of", fd(0), path(1), (flags & O_NOFOLLOW) == 0, opens_for_writing(flags));
        break;
    }
#endif
    case SYS_open_by_handle_at:
        // refuse does not return, so this case needs no break.
        refuse("refusing open_by_handle_at: a file handle names no path the harness can judge before the open");
    case SYS_write: guard_descriptor("write to", fd(0)); break;
    case SYS_writev: guard_descriptor("writev to", fd(0)); break;
    case SYS_pwrite64: guard_descriptor("pwrite to", fd(0)); break;
    case SYS_pwritev: guard_descriptor("pwritev to", fd(0)); break;
    case SYS_ftruncate: guard_descriptor("ftruncate of", fd(0)); break;
#ifdef SYS_ftruncate64
    case SYS_ftruncate64: guard_descriptor("ftruncate of", fd(0)); break;
#endif
    case SYS_fallocate: guard_descriptor("fallocate of", fd(0)); break;
    case SYS_fchmod: guard_descriptor("fchmod of", fd(0)); break;
    case SYS_fchown: guard_descriptor("fchown of", fd(0)); break;
    case SYS_truncate: guard("truncate of", AT_FDCWD, path(0), true, true); break;
    default: break;
    }
    // Calls not listed reach the C library's syscall unchanged.
    static const auto fn = next_symbol<long (*)(long, ...)>("syscall");
    return fn(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

BUSTRAP_EXPORT void *mmap(void *address, std::size_t length, int prot, int flags, int fd, off_t offset)
{
    return mmap_through<mmap_fn>("mmap", address, length, prot, flags, fd, offset);
}

BUSTRAP_EXPORT void *mmap64(void *address, std::size_t length, int prot, int flags, int fd, off64_t offset)
{
    return mmap_through<mmap64_fn>("mmap64", address, length, prot, flags, fd, offset);
}

BUSTRAP_EXPORT int munmap(void *address, std::size_t length)
{
    std::uint32_t phys = 0;
    // Unmapping a window's start asks the model to unmap its physical base. The window's pages
    // stay reserved, as the inner comment says.
    if (!in_model && window_at(address, phys)) {
        // The pages stay reserved: a later access is named, not a crash.
        model_call inside;
        return platform::unmap(reinterpret_cast<void *>(static_cast<std::uintptr_t>(phys)), length);
    }
    std::uint64_t inside_window = 0;
    // An address inside a window or its guard, other than the start, fails with EINVAL, so a
    // window is never partly unmapped.
    if (!in_model && physical(reinterpret_cast<std::uintptr_t>(address), inside_window)) {
        errno = EINVAL;
        return -1;
    }
    static const auto fn = next_symbol<munmap_fn>("munmap");
    return fn(address, length);
}

BUSTRAP_EXPORT int close(int fd)
{
    if (!in_model && is_mem_fd(fd)) {
        // The number leaves the table first, so a later number reused by the kernel is not
        // mistaken for /dev/mem.
        forget_mem_fd(fd);
        model_call inside;
        return platform::close_fd(fd);
    }
    static const auto fn = next_symbol<close_fn>("close");
    return fn(fd);
}

BUSTRAP_EXPORT int nanosleep(const struct timespec *asked, struct timespec *remaining)
{
    // The model's own sleeps are real sleeps.
    if (in_model) {
        static const auto fn = next_symbol<int (*)(const struct timespec *, struct timespec *)>("nanosleep");
        return fn(asked, remaining);
    }
    if (asked == nullptr) {
        errno = EFAULT;
        return -1;
    }
    long long left = 0;
    if (model_sleep(asked->tv_sec, asked->tv_nsec, left))
        return 0;
    if (errno == EINTR && remaining != nullptr)
        *remaining = timespec{static_cast<time_t>(left), 0};
    return -1;
}

BUSTRAP_EXPORT int clock_gettime(clockid_t clock, struct timespec *now)
{
    // Only the monotonic clock is the model's; the realtime and other clocks stay real.
    if (in_model || clock != CLOCK_MONOTONIC) {
        static const auto fn = next_symbol<int (*)(clockid_t, struct timespec *)>("clock_gettime");
        return fn(clock, now);
    }
    const std::uint64_t ns = model_now_ns();
    now->tv_sec = static_cast<time_t>(ns / 1000000000u);
    now->tv_nsec = static_cast<long>(ns % 1000000000u);
    return 0;
}

#if __TIMESIZE == 32
BUSTRAP_EXPORT int __nanosleep64(const timespec64 *asked, timespec64 *remaining)
{
    if (in_model) {
        // Inside the model the C library's 64-bit-time sleep runs unchanged.
        static const auto fn = next_symbol<int (*)(const timespec64 *, timespec64 *)>("__nanosleep64");
        return fn(asked, remaining);
    }
    if (asked == nullptr) {
        errno = EFAULT;
        return -1;
    }
    long long left = 0;
    if (model_sleep(asked->sec, asked->nsec, left))
        return 0;
    if (errno == EINTR && remaining != nullptr)
        *remaining = timespec64{left, 0, 0};
    return -1;
}

BUSTRAP_EXPORT int __clock_gettime64(clockid_t clock, timespec64 *now)
{
    // A null result pointer goes to the C library, which reports the error itself.
    if (in_model || clock != CLOCK_MONOTONIC || now == nullptr) {
        static const auto fn = next_symbol<int (*)(clockid_t, timespec64 *)>("__clock_gettime64");
        return fn(clock, now);
    }
    const std::uint64_t ns = model_now_ns();
    now->sec = static_cast<std::int64_t>(ns / 1000000000u);
    now->nsec = static_cast<std::int32_t>(ns % 1000000000u);
    now->padding = 0;
    return 0;
}
#endif
