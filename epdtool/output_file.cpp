#include "output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The temporary a run has open, for its removal at exit.  One at a time.
char live_temporary[PATH_MAX] = {};

void remove_live_temporary()
{
    if (live_temporary[0] != '\0')
        (void)::unlink(live_temporary);  // nothing is left to report it to
    live_temporary[0] = '\0';
}

bool track(const std::string &path)
{
    static const bool registered = std::atexit(remove_live_temporary) == 0;
    if (!registered || path.size() >= sizeof live_temporary) {
        errno = registered ? ENAMETOOLONG : ENOMEM;
        return false;
    }
    std::memcpy(live_temporary, path.c_str(), path.size() + 1);
    return true;
}

mode_t creation_mode()
{
    const mode_t mask = ::umask(0);
    (void)::umask(mask);  // sets it back; cannot fail
    return 0666 & ~mask;
}

// The file that the path finally names: a symbolic link is followed, so the
// link stays and its target is replaced.
bool resolve(const char *path, std::string &target, struct stat &st, bool &exists)
{
    target = path;
    if (::lstat(path, &st) != 0) {
        exists = false;
        return errno == ENOENT;
    }
    exists = true;
    if (!S_ISLNK(st.st_mode))
        return true;
    char resolved[PATH_MAX];
    if (::realpath(path, resolved) == nullptr || ::stat(resolved, &st) != 0) {
        exists = false;  // a dangling link: written through, as fopen would
        return errno == ENOENT;
    }
    target = resolved;
    return true;
}

} // namespace

output_file::~output_file()
{
    discard();
}

bool output_file::open(const char *path)
{
    struct stat st {};
    bool exists = false;
    if (!resolve(path, _target, st, exists))
        return false;
    if (exists && !S_ISREG(st.st_mode)) {
        _file = std::fopen(path, "wb");
        return _file != nullptr;
    }

    const std::size_t slash = _target.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : _target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? _target : _target.substr(slash + 1);
    std::string temporary = directory + "." + name + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    _temporary = temporary;
    if (!track(_temporary)) {
        const int error = errno;
        (void)::close(fd);
        discard();
        errno = error;
        return false;
    }
    // The new file gets what the old one had, or what a new file gets.
    bool ok = ::fchmod(fd, exists ? (st.st_mode & 07777) : creation_mode()) == 0;
    if (ok && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid()))
        ok = ::fchown(fd, st.st_uid, st.st_gid) == 0 || errno == EPERM;  // not ours to give: it becomes ours
    if (ok)
        _file = ::fdopen(fd, "wb");
    if (_file == nullptr) {
        const int error = errno;
        (void)::close(fd);
        discard();
        errno = error;
        return false;
    }
    _keeps_earlier = exists;
    return true;
}

bool output_file::commit()
{
    std::FILE *file = _file;
    _file = nullptr;
    bool ok = std::fflush(file) == 0;
    if (ok && !_temporary.empty())
        ok = ::fsync(::fileno(file)) == 0;
    int error = errno;
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && !_temporary.empty()) {
        ok = std::rename(_temporary.c_str(), _target.c_str()) == 0;
        error = errno;
    }
    if (!ok) {
        discard();
        errno = error;
        return false;
    }
    _temporary.clear();
    live_temporary[0] = '\0';
    return true;
}

void output_file::discard()
{
    if (_file != nullptr)
        (void)std::fclose(_file);  // abandoned: its data goes with it
    _file = nullptr;
    if (!_temporary.empty())
        (void)::unlink(_temporary.c_str());  // a failure is already being reported
    _temporary.clear();
    live_temporary[0] = '\0';
}
