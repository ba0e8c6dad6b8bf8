#include "same_file.h"

#include <cerrno>
#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sim {
namespace {

// As many links as the kernel follows in one path before it gives up (ELOOP).
constexpr int MAX_LINKS = 40;

// A character device (/dev/null, a terminal) keeps nothing that one output
// could overwrite in another: it is no file to compare.
file_identity existing(const struct stat &st)
{
    if (S_ISCHR(st.st_mode))
        return {};
    return {file_identity::state::existing, st.st_dev, st.st_ino, {}};
}

// The directory part of `path`, to which a link's relative target and a new
// file's name are relative.
std::string directory_of(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name that exists not yet: its directory and its last part.
file_identity future(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return {};
    struct stat st {};
    if (::stat(directory_of(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    return {file_identity::state::future, st.st_dev, st.st_ino, name};
}

} // namespace

file_identity named_file(const std::string &path)
{
    if (path.empty())
        return {};
    std::string at = path;
    for (int links = 0;; ++links) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0)
            return existing(st);
        if (errno != ENOENT)
            return {};
        // Either the last part is missing, or it is a link to a missing file.
        if (::lstat(at.c_str(), &st) != 0)
            return errno == ENOENT ? future(at) : file_identity{};
        if (!S_ISLNK(st.st_mode) || links == MAX_LINKS)
            return {};
        char target[PATH_MAX];
        const ssize_t length = ::readlink(at.c_str(), target, sizeof target);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target)
            return {};
        std::string next = target[0] == '/' ? std::string() : directory_of(at) + '/';
        next.append(target, static_cast<std::size_t>(length));
        at = std::move(next);
    }
}

file_identity open_file(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return {};
    return existing(st);
}

bool same_file(const std::string &a, const std::string &b)
{
    return named_file(a) == named_file(b);
}

bool same_file(int fd, const std::string &path)
{
    return open_file(fd) == named_file(path);
}

} // namespace sim
