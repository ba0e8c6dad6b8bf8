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

constexpr std::size_t NORMALISED_SIZE = 4096;

// What an open turns into once the path has been looked at.
struct open_plan {
    node _kind = node::none;
    int _dirfd = AT_FDCWD;
    const char *_path = nullptr;
    bool _fail = false;
};

// True when an O_CREAT open of this path would make or truncate a regular file.
bool creates_regular_file(int dirfd, const char *path)
{
    struct stat st;
    if (fstatat(dirfd, path, &st, 0) == 0)
        return S_ISREG(st.st_mode);
    return errno == ENOENT;
}

open_plan plan_open(int dirfd, const char *path, bool creating)
{
    open_plan plan;
    plan._dirfd = dirfd;
    plan._path = path;
    if (path == nullptr)
        return plan;
    char normalised[NORMALISED_SIZE];
    plan._kind = classify_path(dirfd, path, normalised, sizeof normalised);
    if (plan._kind == node::other_fb)
        refuse(normalised);
    if (plan._kind != node::none) {
        const char *target = redirect_path(plan._kind);
        if (target == nullptr)
            refuse(normalised);
        plan._fail = inject_failure(plan._kind == node::mem ? op::open_mem : op::open_fb);
        plan._dirfd = AT_FDCWD;
        plan._path = target;
        return plan;
    }
    int saved = errno;
    if (creating && wants_failure(op::create) && creates_regular_file(dirfd, path))
        plan._fail = inject_failure(op::create);
    else
        errno = saved;
    return plan;
}

void after_open(int fd, const open_plan &plan, const char *asked, bool read_only)
{
    if (fd < 0)
        return;
    int saved = errno;
    mark_fd(fd, plan._kind);
    if (plan._kind != node::none)
        log_line("open %s", node_path(plan._kind));
    else if (read_only && logging() && is_regular_fd(fd))
        log_line("open-read %s", asked);
    errno = saved;
}

bool needs_mode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

using open_call = int (*)(int dirfd, const char *path, int flags, unsigned mode);

int open_through(int dirfd, const char *path, int flags, unsigned mode, open_call call)
{
    open_plan plan = plan_open(dirfd, path, (flags & O_CREAT) != 0);
    if (plan._fail)
        return -1;
    int fd = call(plan._dirfd, plan._path, flags, mode);
    after_open(fd, plan, path, (flags & O_ACCMODE) == O_RDONLY);
    return fd;
}

FILE *fopen_through(const char *path, const char *mode, FILE *(*call)(const char *, const char *))
{
    bool creating = mode != nullptr && (mode[0] == 'w' || mode[0] == 'a');
    open_plan plan = plan_open(AT_FDCWD, path, creating);
    if (plan._fail)
        return nullptr;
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

int __open_2(const char *path, int flags);
int __open64_2(const char *path, int flags);
int __openat_2(int dirfd, const char *path, int flags);
int __openat64_2(int dirfd, const char *path, int flags);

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
    return open_through(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, [](int, const char *p, int f, unsigned m) {
        static const auto fn = next_symbol<open_fn>("open");
        return fn(p, f, m);
    });
}

int creat64(const char *path, mode_t mode)
{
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
    mark_fd(fd, node::none);
    return fn(fd);
}

int fclose(FILE *stream)
{
    static const auto fn = next_symbol<int (*)(FILE *)>("fclose");
    if (stream != nullptr)
        mark_fd(fileno(stream), node::none);
    return fn(stream);
}

// The mkstemp family opens through the C library's internal entry, which no
// preload can see, so the create failure is checked here.
#define DEVNODE_MKSTEMP(name, params, args)                                                        \
    int name params                                                                                \
    {                                                                                              \
        static const auto fn = next_symbol<int(*) params>(#name);                                         \
        if (wants_failure(op::create) && inject_failure(op::create))                               \
            return -1;                                                                             \
        return fn args;                                                                            \
    }

DEVNODE_MKSTEMP(mkstemp, (char *t), (t))
DEVNODE_MKSTEMP(mkstemp64, (char *t), (t))
DEVNODE_MKSTEMP(mkostemp, (char *t, int f), (t, f))
DEVNODE_MKSTEMP(mkostemp64, (char *t, int f), (t, f))
DEVNODE_MKSTEMP(mkstemps, (char *t, int s), (t, s))
DEVNODE_MKSTEMP(mkstemps64, (char *t, int s), (t, s))
DEVNODE_MKSTEMP(mkostemps, (char *t, int s, int f), (t, s, f))
DEVNODE_MKSTEMP(mkostemps64, (char *t, int s, int f), (t, s, f))

int rename(const char *from, const char *to) __THROW
{
    static const auto fn = next_symbol<int (*)(const char *, const char *)>("rename");
    return inject_failure(op::rename) ? -1 : fn(from, to);
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) __THROW
{
    static const auto fn = next_symbol<int (*)(int, const char *, int, const char *)>("renameat");
    return inject_failure(op::rename) ? -1 : fn(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) __THROW
{
    static const auto fn = next_symbol<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    return inject_failure(op::rename) ? -1 : fn(from_dir, from, to_dir, to, flags);
}

} // extern "C"
