#include "output_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The kernel's memory devices: character major 1, minors 1 (mem), 2 (kmem)
// and 4 (port).  The others of major 1 (null, zero, full, random) are fine
// places for a dump.
constexpr unsigned MEMORY_MAJOR = 1;
constexpr unsigned MEMORY_MINORS[] = {1, 2, 4};

// The filesystem type of btrfs, as fstatfs gives it.
constexpr unsigned long BTRFS_MAGIC = 0x9123683EUL;

// As many links as the kernel follows in one path before it gives up.
constexpr int MAX_LINKS = 40;

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The directory part of a path and its last part; the last part is empty
// for a path that ends in a slash.
std::string directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Closes a descriptor that is given up on; errno stays that of the failure
// being reported.
void close_quietly(int fd)
{
    const int error = errno;
    (void)::close(fd);
    errno = error;
}

} // namespace

bool bs_is_memory_device(mode_t mode, dev_t rdev)
{
    if (!S_ISCHR(mode) || major(rdev) != MEMORY_MAJOR)
        return false;
    for (unsigned m : MEMORY_MINORS) {
        if (minor(rdev) == m)
            return true;
    }
    return false;
}

output_file::~output_file()
{
    if (_owned)
        (void)::close(_fd);  // abandoned: a failure is already being reported
    if (_created_dir >= 0)
        (void)::close(_created_dir);
}

bool output_file::open(const char *path)
{
    // No O_TRUNC: an earlier file keeps its bytes until the room for the new
    // ones is secured.  O_CREAT also puts the open under the kernel's checks
    // of files planted in sticky directories.  A new file is made with
    // O_EXCL first, so that the run knows it made it; anything already there
    // (a link too, dangling or not) is opened as a plain open opens it, and
    // a path that cannot be created fails as a plain open fails.
    // The directory is opened first, by the kernel's walk of the path as a
    // plain open walks it, and the file relative to it: the removal of a
    // file made here then reaches this directory, whatever becomes of the
    // path meanwhile.
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC;
    const std::string name = name_of(path);
    int fd = -1;
    if (name.empty()) {
        // A path that ends in a slash names a directory: the plain open
        // fails with the kernel's own error.
        fd = ::open(path, FLAGS, 0666);
        if (fd < 0)
            return false;
    } else {
        const int dir = ::open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            return false;
        fd = ::openat(dir, name.c_str(), FLAGS | O_EXCL, 0666);
        if (fd >= 0) {
            _created_dir = dir;
            _created_name = name;
        } else {
            // A dangling link: the plain open below may make its target.
            struct stat target {};
            const bool dangling = ::fstatat(dir, name.c_str(), &target, 0) != 0 && errno == ENOENT;
            fd = ::openat(dir, name.c_str(), FLAGS, 0666);
            if (fd >= 0 && dangling)
                note_made_through_link(dir, name, fd);
            close_quietly(dir);
            if (fd < 0)
                return false;
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        close_quietly(fd);
        return false;
    }
    _mode = st.st_mode;
    _rdev = st.st_rdev;
    if (S_ISREG(st.st_mode)) {
        // The file standard output or standard error writes: the dump goes
        // where its next line would, as through that descriptor itself.
        for (int standard : {STDOUT_FILENO, STDERR_FILENO}) {
            struct stat out {};
            if (::fstat(standard, &out) == 0 && same_file(st, out)) {
                (void)::close(fd);  // opened for its identity only
                _fd = standard;
                return true;
            }
        }
    }
    _fd = fd;
    _owned = true;
    _in_place = S_ISREG(st.st_mode);
    _earlier_size = st.st_size;
    return true;
}

void output_file::note_made_through_link(int dir, const std::string &name, int fd)
{
    // A file made now is empty and the run's own; anything else was there
    // before, made by someone else between the look and the open.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_size != 0 || opened.st_uid != ::geteuid())
        return;
    // The link's end, link after link: each relative target from the
    // directory of its link.
    int at = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    std::string last = name;
    for (int links = 0; at >= 0 && links <= MAX_LINKS; ++links) {
        struct stat st {};
        if (::fstatat(at, last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        if (same_file(st, opened)) {
            _created_dir = at;
            _created_name = last;
            return;
        }
        char target[PATH_MAX];
        const ssize_t length = S_ISLNK(st.st_mode) ? ::readlinkat(at, last.c_str(), target, sizeof target) : -1;
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
            break;
        const std::string next(target, static_cast<std::size_t>(length));
        last = name_of(next);
        const int next_dir =
            last.empty() ? -1 : ::openat(at, directory_of(next).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        (void)::close(at);
        at = next_dir;
    }
    if (at >= 0)
        (void)::close(at);
}

void output_file::remove_created() const
{
    if (_created_dir < 0)
        return;
    const int error = errno;
    struct stat named {};
    struct stat opened {};
    if (::fstatat(_created_dir, _created_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        ::fstat(_fd, &opened) == 0 && same_file(named, opened))
        _removed = ::unlinkat(_created_dir, _created_name.c_str(), 0) == 0;  // a failure is already being reported
    errno = error;
}

bool output_file::reserve(std::size_t size)
{
    if (!_in_place)
        return true;
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        remove_created();
        return false;
    }
    if (limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur) {
        errno = EFBIG;
        remove_created();
        return false;
    }
    if (size == 0)
        return true;
    // Blocks for the whole range, the file's size and bytes untouched.  A
    // filesystem that cannot reserve (jffs2, ubifs) is written as it comes.
    if (::fallocate(_fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS) {
        remove_created();
        return false;
    }
    // A filesystem that writes every change to new blocks (btrfs) needs room
    // for the whole dump beside the file's own blocks, which a reservation
    // over those blocks does not give: the free room it reports must hold it.
    struct statfs fs {};
    if (::fstatfs(_fd, &fs) != 0) {
        remove_created();
        return false;
    }
    if (static_cast<unsigned long>(fs.f_type) == BTRFS_MAGIC &&
        static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_bsize) < size) {
        errno = ENOSPC;
        remove_created();
        return false;
    }
    return true;
}

bool output_file::write_all(const char *data, std::size_t size, void (*interrupted)())
{
    if (!_owned && std::fflush(stdout) != 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = _in_place ? ::pwrite(_fd, data + done, size - done, static_cast<off_t>(done))
                                    : ::write(_fd, data + done, size - done);
        if (n < 0 && errno != EINTR) {
            remove_created();
            return false;
        }
        if (n == 0) {
            errno = EIO;  // a write that takes nothing would never end
            remove_created();
            return false;
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            _changed = true;
        }
        // A stream that a signal interrupted (a stalled pipe, a terminal)
        // lets a stop take effect at once.
        if (!_in_place && done < size)
            interrupted();
    }
    _written = done;
    return true;
}

bool output_file::finish()
{
    if (!_owned)
        return true;
    bool ok = true;
    if (_in_place)
        ok = ::ftruncate(_fd, static_cast<off_t>(_written)) == 0 && ::fsync(_fd) == 0;
    if (!ok)
        remove_created();
    int error = errno;
    const int fd = _fd;
    _owned = false;
    _fd = -1;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    errno = error;
    return ok;
}
