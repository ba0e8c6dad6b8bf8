// Opening, closing and renaming: redirection, fail-closed refusal, the
// "open-read" log line and the open-mem, open-fb, create and rename failures.
#include "devnode.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devnode {
namespace {

// Size of every buffer holding a normalised path or a redirected /tmp name.
constexpr std::size_t NORMALISED_SIZE = 4096;

// What an open turns into once the path has been looked at.
struct open_plan {
    // The device the path normalises to, or none for any other path.
    node _kind = node::none;
    int _dirfd = AT_FDCWD;
    const char *_path = nullptr;
    // Set when an injected failure is chosen; the real open is then skipped and -1 returned.
    bool _fail = false;
    // Storage for a DEVNODE_TMP name. _path points into it, so the plan must live until the real
    // open has run.
    char _tmp_target[NORMALISED_SIZE]; // where a file directly in /tmp goes
};

// True when an O_CREAT open of this path would make or truncate a regular file.
bool creates_regular_file(int dirfd, const char *path)
{
    // fstatat follows symlinks, so a link to a regular file counts. A dangling link fails with
    // ENOENT and so counts as a file to be made. A directory, or any other error such as EACCES,
    // does not count.
    struct stat st;
    if (fstatat(dirfd, path, &st, 0) == 0)
        return S_ISREG(st.st_mode);
    return errno == ENOENT;
}

// `file_use`: the open reads or writes what it opens; a directory opened to
// work relative to it (O_DIRECTORY, O_PATH) is no use of a file in /tmp.
void plan_open(open_plan &plan, int dirfd, const char *path, bool creating, bool file_use = true)
{
    // These defaults pass the call through unchanged, and a null path goes to the real open as it
    // is, to fail there.
    plan._dirfd = dirfd;
    plan._path = path;
    if (path == nullptr)
        return;
    char normalised[NORMALISED_SIZE];
    // classify_path writes the normalised form, so "/dev/../dev/mem", and "mem" under a /dev
    // descriptor, both come out as "/dev/mem" for the checks and the refusal message.
    plan._kind = classify_path(dirfd, path, normalised, sizeof normalised);
    // A framebuffer other than fb0 is refused whatever is set; the tests show the run ending with
    // status 125.
    if (plan._kind == node::other_fb)
        refuse(normalised);
    if (plan._kind != node::none) {
        const char *target = redirect_path(plan._kind);
        if (target == nullptr)
            refuse(normalised);
        // Redirected targets are opened by their own path from the working directory, so the
        // caller's directory descriptor is dropped. The open-mem or open-fb failure is chosen here
        // and applied before the real open.
        plan._fail = inject_failure(plan._kind == node::mem ? op::open_mem : op::open_fb);
        plan._dirfd = AT_FDCWD;
        plan._path = target;
        return;
    }
    // Directory opens (file_use false) keep their path. Any other use of a file directly in /tmp
    // is rewritten to its DEVNODE_TMP name.
    if (file_use && tmp_target(normalised, plan._tmp_target, sizeof plan._tmp_target, "open")) {
        plan._dirfd = AT_FDCWD;
        plan._path = plan._tmp_target;
    }
    // errno is saved because the fstatat in creates_regular_file may change it, and it is put back
    // when no create failure is tried. The check runs on the rewritten path, so a /tmp file is
    // judged inside DEVNODE_TMP.
    int saved = errno;
    if (creating && wants_failure(op::create) && creates_regular_file(plan._dirfd, plan._path))
        plan._fail = inject_failure(op::create);
    else
        errno = saved;
}

// The path a by-name call (rename, unlink, mkstemp) works on: a file
// directly in /tmp is taken from DEVNODE_TMP, with `buffer` holding its name.
const char *by_name_path(int dirfd, const char *path, char (&buffer)[NORMALISED_SIZE], const char *action)
{
    // A null path is returned as it is, for the real call to reject.
    if (path == nullptr)
        return path;
    int saved = errno;
    char normalised[NORMALISED_SIZE];
    // Only the normalised text is used and the classification is ignored. errno is restored
    // because classifying may change it.
    classify_path(dirfd, path, normalised, sizeof normalised);
    errno = saved;
    return tmp_target(normalised, buffer, sizeof buffer, action) ? buffer : path;
}

// mkstemp and its kin under DEVNODE_TMP: the template is filled in inside
// that directory and its file name copied back into the caller's template.
template <typename Call>
int make_temporary(char *name_template, Call call)
{
    // Counted as a create before any rewriting, so in the probe's files run create@2 fails the
    // mkstemp.
    if (wants_failure(op::create) && inject_failure(op::create))
        return -1;
    char buffer[NORMALISED_SIZE];
    const char *path = by_name_path(AT_FDCWD, name_template, buffer, "open");
    // A template outside /tmp is filled in in place by the real call.
    if (path == name_template)
        return call(name_template);
    int fd = call(buffer);
    if (fd >= 0) {
        // The generated file name is copied over the tail of the caller's template. With
        // "/tmp/fooXXXXXX" and a made name ending in "/fooAb12Cd", the last nine characters are
        // replaced, giving "/tmp/fooAb12Cd". The length check keeps the copy inside the template.
        std::size_t name = std::strlen(std::strrchr(buffer, '/') + 1);
        std::size_t length = std::strlen(name_template);
        if (name <= length)
            std::memcpy(name_template + length - name, buffer + std::strlen(buffer) - name, name);
    }
    return fd;
}

void after_open(int fd, const open_plan &plan, const char *asked, bool read_only)
{
    if (fd < 0)
        return;
    // errno is saved so that marking and logging leave it as the successful real open set it.
    int saved = errno;
    // Marking with none as well clears any mark left on a reused descriptor number.
    mark_fd(fd, plan._kind);
    if (plan._kind != node::none)
        log_line("open %s", node_path(plan._kind));
    else if (read_only && logging() && is_regular_fd(fd))
        log_line("open-read %s", asked);
    errno = saved;
}

bool needs_mode(int flags)
{
    // O_TMPFILE includes the O_DIRECTORY bit, so all its bits must match; a plain directory open
    // takes no mode.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

using open_call = int (*)(int dirfd, const char *path, int flags, unsigned mode);

int open_through(int dirfd, const char *path, int flags, unsigned mode, open_call call)
{
    open_plan plan;
    // Only O_CREAT counts as creating. O_DIRECTORY or O_PATH opens are not treated as a use of a
    // /tmp file.
    plan_open(plan, dirfd, path, (flags & O_CREAT) != 0, (flags & (O_DIRECTORY | O_PATH)) == 0);
    // An injected failure returns before the real open, so nothing is opened or created.
    if (plan._fail)
        return -1;
    int fd = call(plan._dirfd, plan._path, flags, mode);
    after_open(fd, plan, path, (flags & O_ACCMODE) == O_RDONLY);
    return fd;
}

FILE *fopen_through(const char *path, const char *mode, FILE *(*call)(const char *, const char *))
{
    // "w" and "a" modes can create. Only "r" without "+" counts as read-only, so "r+" is neither.
    bool creating = mode != nullptr && (mode[0] == 'w' || mode[0] == 'a');
    open_plan plan;
    plan_open(plan, AT_FDCWD, path, creating);
    if (plan._fail)
        return nullptr;
    // fopen takes no directory, and dropping it loses nothing: the plan's descriptor is AT_FDCWD
    // for every path reaching here.
    FILE *f = call(plan._path, mode);
    if (f != nullptr)
        after_open(fileno(f), plan, path, mode != nullptr && mode[0] == 'r' && std::strchr(mode, '+') == nullptr);
    return f;
}

using open_fn = int (*)(const char *, int, ...);
using openat_fn = int (*)(int, const char *, int, ...);
using open2_fn = int (*)(const char *, int);
using openat2_fn = int (*)(int, const char *, int);

} // namespace
} // namespace devnode

using namespace devnode;

extern "C" {

// Fortify entry points, declared here so they can be defined with C linkage.
int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);

// Reads the mode only when the flags say one was passed, since taking a variadic argument that was
// not passed is undefined. mode is 0 otherwise.
#define DEVNODE_MODE_ARG(flags)                                                                    \
    unsigned mode = 0;                                                                             \
    if (needs_mode(flags)) {                                                                       \
        va_list args;                                                                              \
        va_start(args, flags);                                                                     \
        mode = static_cast<unsigned>(va_arg(args, int));                                           \
        va_end(args);                                                                              \
    }

int open(const char *path, int flags, ...)
{
    DEVNODE_MODE_ARG(flags)
    return open_through(AT_FDCWD, path, flags, mode, [](int, const char *p, int f, unsigned m) {
        static const auto fn = next_symbol<open_fn>("open");
        return fn(p, f, m);
    });
}

int open64(const char *path, int flags, ...)
{
    DEVNODE_MODE_ARG(flags)
    return open_through(AT_FDCWD, path, flags, mode, [](int, const char *p, int f, unsigned m) {
        static const auto fn = next_symbol<open_fn>("open64");
        return fn(p, f, m);
    });
}

int openat(int dirfd, const char *path, int flags, ...)
{
    DEVNODE_MODE_ARG(flags)
    return open_through(dirfd, path, flags, mode, [](int d, const char *p, int f, unsigned m) {
        static const auto fn = next_symbol<openat_fn>("openat");
        return fn(d, p, f, m);
    });
}

int openat64(int dirfd, const char *path, int flags, ...)
{
    DEVNODE_MODE_ARG(flags)
    return open_through(dirfd, path, flags, mode, [](int d, const char *p, int f, unsigned m) {
        static const auto fn = next_symbol<openat_fn>("openat64");
        return fn(d, p, f, m);
    });
}

int __open_2(const char *path, int flags)
{
    // These entries take no mode, so 0 is passed and the real call gets only path and flags.
    return open_through(AT_FDCWD, path, flags, 0, [](int, const char *p, int f, unsigned) {
        static const auto fn = next_symbol<open2_fn>("__open_2");
        return fn(p, f);
    });
}

int __open64_2(const char *path, int flags)
{
    return open_through(AT_FDCWD, path, flags, 0, [](int, const char *p, int f, unsigned) {
        static const auto fn = next_symbol<open2_fn>("__open64_2");
        return fn(p, f);
    });
}

int __openat_2(int dirfd, const char *path, int flags)
{
    return open_through(dirfd, path, flags, 0, [](int d, const char *p, int f, unsigned) {
        static const auto fn = next_symbol<openat2_fn>("__openat_2");
        return fn(d, p, f);
    });
}

int __openat64_2(int dirfd, const char *path, int flags)
{
    return open_through(dirfd, path, flags, 0, [](int d, const char *p, int f, unsigned) {
        static const auto fn = next_symbol<openat2_fn>("__openat64_2");
        return fn(d, p, f);
    });
}

int creat(const char *path, mode_t mode)
{
    // creat is an O_CREAT, write-only, truncating open through the real open, so it meets the
    // create failure and the /tmp rewrite like any other open.
    return open_through(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, [](int, const char *p, int f, unsigned m) {
        static const auto fn = next_symbol<open_fn>("open");
        return fn(p, f, m);
    });
}

int creat64(const char *path, mode_t mode)
{
    // creat64 goes through the real open64 the same way.
    return open_through(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, [](int, const char *p, int f, unsigned m) {
        static const auto fn = next_symbol<open_fn>("open64");
        return fn(p, f, m);
    });
}

FILE *fopen(const char *path, const char *mode)
{
    static const auto fn = next_symbol<FILE *(*)(const char *, const char *)>("fopen");
    return fopen_through(path, mode, fn);
}

FILE *fopen64(const char *path, const char *mode)
{
    static const auto fn = next_symbol<FILE *(*)(const char *, const char *)>("fopen64");
    return fopen_through(path, mode, fn);
}

int close(int fd)
{
    static const auto fn = next_symbol<int (*)(int)>("close");
    // The mark is cleared before the real close, whatever it returns, so a later descriptor with
    // this number starts unmarked.
    mark_fd(fd, node::none);
    return fn(fd);
}

int fclose(FILE *stream)
{
    static const auto fn = next_symbol<int (*)(FILE *)>("fclose");
    // fileno is only asked of a non-null stream.
    if (stream != nullptr)
        mark_fd(fileno(stream), node::none);
    return fn(stream);
}

// The mkstemp family opens through the C library's internal entry, which no
// preload can see, so the create failure and DEVNODE_TMP are applied here.
#define DEVNODE_MKSTEMP(name, params, call)                                                        \
    int name params                                                                                \
    {                                                                                              \
        static const auto fn = next_symbol<int(*) params>(#name);                                  \
        return make_temporary(t, [&](char *made) { return call; });                                \
    }

// Each expansion names its template parameter t, as the macro body requires. The real call
// receives the name, possibly rewritten, as made.
DEVNODE_MKSTEMP(mkstemp, (char *t), fn(made))
DEVNODE_MKSTEMP(mkstemp64, (char *t), fn(made))
DEVNODE_MKSTEMP(mkostemp, (char *t, int f), fn(made, f))
DEVNODE_MKSTEMP(mkostemp64, (char *t, int f), fn(made, f))
DEVNODE_MKSTEMP(mkstemps, (char *t, int s), fn(made, s))
DEVNODE_MKSTEMP(mkstemps64, (char *t, int s), fn(made, s))
DEVNODE_MKSTEMP(mkostemps, (char *t, int s, int f), fn(made, s, f))
DEVNODE_MKSTEMP(mkostemps64, (char *t, int s, int f), fn(made, s, f))

int rename(const char *from, const char *to) __THROW
{
    // Both names are rewritten before the failure is decided. The rename failure is tried on every
    // call, with no wants_failure check first.
    static const auto fn = next_symbol<int (*)(const char *, const char *)>("rename");
    char from_buffer[NORMALISED_SIZE], to_buffer[NORMALISED_SIZE];
    const char *from_path = by_name_path(AT_FDCWD, from, from_buffer, "rename");
    const char *to_path = by_name_path(AT_FDCWD, to, to_buffer, "rename");
    return inject_failure(op::rename) ? -1 : fn(from_path, to_path);
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) __THROW
{
    static const auto fn = next_symbol<int (*)(int, const char *, int, const char *)>("renameat");
    char from_buffer[NORMALISED_SIZE], to_buffer[NORMALISED_SIZE];
    const char *from_path = by_name_path(from_dir, from, from_buffer, "rename");
    const char *to_path = by_name_path(to_dir, to, to_buffer, "rename");
    return inject_failure(op::rename) ? -1 : fn(from_dir, from_path, to_dir, to_path);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) __THROW
{
    static const auto fn = next_symbol<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    char from_buffer[NORMALISED_SIZE], to_buffer[NORMALISED_SIZE];
    const char *from_path = by_name_path(from_dir, from, from_buffer, "rename");
    const char *to_path = by_name_path(to_dir, to, to_buffer, "rename");
    return inject_failure(op::rename) ? -1 : fn(from_dir, from_path, to_dir, to_path, flags);
}

int unlink(const char *path) __THROW
{
    static const auto fn = next_symbol<int (*)(const char *)>("unlink");
    swap_at("unlink");
    char buffer[NORMALISED_SIZE];
    // Only the /tmp rewriting applies to unlink; it has no injected failure of its own.
    return fn(by_name_path(AT_FDCWD, path, buffer, "unlink"));
}

int unlinkat(int dir, const char *path, int flags) __THROW
{
    static const auto fn = next_symbol<int (*)(int, const char *, int)>("unlinkat");
    swap_at("unlink");
    char buffer[NORMALISED_SIZE];
    // The name is resolved against dir, and flags pass through unchanged.
    return fn(dir, by_name_path(dir, path, buffer, "unlink"), flags);
}

} // extern "C"
