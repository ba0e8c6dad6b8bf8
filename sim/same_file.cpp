#include "same_file.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace sim {
namespace {

// The directory's real path and the last part; the path itself where the
// directory cannot be resolved (then nothing can be created there either).
std::string canonical(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    char resolved[PATH_MAX];
    if (::realpath(directory.c_str(), resolved) == nullptr)
        return path;
    return std::string(resolved) + "/" + name;
}

} // namespace

bool same_file(const std::string &a, const std::string &b)
{
    if (a.empty() || b.empty())
        return false;
    struct stat sa {};
    struct stat sb {};
    const bool a_exists = ::stat(a.c_str(), &sa) == 0;
    const bool b_exists = ::stat(b.c_str(), &sb) == 0;
    if (a_exists && b_exists)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (a_exists != b_exists)
        return false;
    return canonical(a) == canonical(b);
}

bool same_file(int fd, const std::string &path)
{
    struct stat sa {};
    struct stat sb {};
    if (path.empty() || ::fstat(fd, &sa) != 0 || ::stat(path.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace sim
