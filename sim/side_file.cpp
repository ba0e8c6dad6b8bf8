#include "side_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sim {

std::FILE *open_side_file(const std::string &path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, SIDE_FD_MIN);
    int saved = errno;
    if (::close(fd) != 0 && high >= 0) {
        saved = errno;
        (void)::close(high);  // given up on; the first error is the one reported
        high = -1;
    }
    if (high < 0) {
        errno = saved;
        return nullptr;
    }
    std::FILE *file = ::fdopen(high, "w");
    if (file == nullptr) {
        saved = errno;
        (void)::close(high);  // given up on; the first error is the one reported
        errno = saved;
        return nullptr;
    }
    static constexpr std::size_t BUFFER = 1u << 16;
    std::setvbuf(file, nullptr, _IOFBF, BUFFER);  // on failure the default buffer serves as well
    return file;
}

bool close_side_file(std::FILE *file)
{
    bool good = std::ferror(file) == 0;
    if (std::fclose(file) != 0)
        good = false;
    return good;
}

} // namespace sim
