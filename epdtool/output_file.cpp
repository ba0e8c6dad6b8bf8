#include "output_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The kernel's memory devices: character major 1, minors 1 (mem), 2 (kmem)
// and 4 (port).  The others of major 1 (null, zero, full, random) are fine
// places for a dump.
constexpr unsigned MEMORY_MAJOR = 1;
constexpr unsigned MEMORY_MINORS[] = {1, 2, 4};

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

output_file::~output_file()
{
    if (_owned)
        (void)::close(_fd);  // abandoned: a failure is already being reported
}

bool output_file::open(const char *path)
{
    // No O_TRUNC: an earlier file keeps its bytes until the room for the new
    // ones is secured.  O_CREAT also puts the open under the kernel's checks
    // of files planted in sticky directories.  A new file is made with
    // O_EXCL first, so that the run knows it made it; anything already there
    // (a link too, dangling or not) is opened as a plain open opens it, and
    // a path that cannot be created fails as a plain open fails.
    constexpr int FLAGS = O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(path, FLAGS | O_EXCL, 0666);
    const bool created = fd >= 0;
    if (fd < 0)
        fd = ::open(path, FLAGS, 0666);
    if (fd < 0)
        return false;
    if (created)
        _created = path;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        (void)::close(fd);
        errno = error;
        return false;
    }
    _character = S_ISCHR(st.st_mode);
    _rdev = st.st_rdev;
    struct stat out {};
    if (S_ISREG(st.st_mode) && ::fstat(STDOUT_FILENO, &out) == 0 && same_file(st, out)) {
        // The file standard output writes: the dump goes where its next
        // line would, as through descriptor 1 itself.
        (void)::close(fd);  // opened for reading its identity only
        _fd = STDOUT_FILENO;
        return true;
    }
    _fd = fd;
    _owned = true;
    _in_place = S_ISREG(st.st_mode);
    _earlier_size = st.st_size;
    return true;
}

void output_file::remove_created() const
{
    if (_created.empty())
        return;
    const int error = errno;
    struct stat named {};
    struct stat opened {};
    if (::lstat(_created.c_str(), &named) == 0 && ::fstat(_fd, &opened) == 0 && same_file(named, opened))
        (void)::unlink(_created.c_str());  // a failure is already being reported; a file left is all it costs
    errno = error;
}

bool output_file::is_memory_device() const
{
    if (!_character || major(_rdev) != MEMORY_MAJOR)
        return false;
    for (unsigned m : MEMORY_MINORS) {
        if (minor(_rdev) == m)
            return true;
    }
    return false;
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
    // Blocks for the whole range, the file's size and bytes untouched.
    if (::fallocate(_fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0)
        return true;
    // A filesystem that cannot reserve (jffs2, ubifs) is written as it comes.
    if (errno == EOPNOTSUPP || errno == ENOSYS)
        return true;
    remove_created();
    return false;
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
        if (n > 0)
            done += static_cast<std::size_t>(n);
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
