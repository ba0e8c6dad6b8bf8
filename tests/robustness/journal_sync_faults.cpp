// epdtool-sim with the steps that make its journal durable made to fail or
// cut off, for the tests of a run interrupted while it writes the journal.
// Linked with --wrap for fsync and renameat; JOURNAL_FAULT names the step:
//   file-sync  the fsync of epdtool.journal.tmp
//   rename     its rename into place
//   dir-sync   the fsync of the journal's directory after the rename
// and JOURNAL_FAULT_HOW what happens instead: "fail" (EIO) or "cut" (the
// process dies there by SIGKILL, as at a power cut).
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int __real_fsync(int fd);
extern "C" int __real_renameat(int from_dir, const char *from, int to_dir, const char *to);

namespace {

bool faulted(const char *step)
{
    const char *chosen = std::getenv("JOURNAL_FAULT");
    return chosen != nullptr && std::strcmp(chosen, step) == 0;
}

// The step is cut off or fails: gives -1 with errno set when it fails.
int fault()
{
    const char *how = std::getenv("JOURNAL_FAULT_HOW");
    if (how != nullptr && std::strcmp(how, "cut") == 0)
        (void)::raise(SIGKILL);
    errno = EIO;
    return -1;
}

std::string target_of(int fd)
{
    char link[64];
    char target[PATH_MAX] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

bool ends_with(const std::string &text, const char *end)
{
    const std::size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

} // namespace

extern "C" int __wrap_fsync(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        const std::string target = target_of(fd);
        if (S_ISREG(st.st_mode) && ends_with(target, "/epdtool.journal.tmp") && faulted("file-sync"))
            return fault();
        if (S_ISDIR(st.st_mode) && ends_with(target, ".journal") && faulted("dir-sync") &&
            ::faccessat(fd, "epdtool.journal", F_OK, AT_SYMLINK_NOFOLLOW) == 0)
            return fault();
    }
    return __real_fsync(fd);
}

extern "C" int __wrap_renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    if (std::strcmp(from, "epdtool.journal.tmp") == 0 && faulted("rename"))
        return fault();
    return __real_renameat(from_dir, from, to_dir, to);
}
