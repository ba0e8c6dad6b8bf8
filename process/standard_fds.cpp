#include "standard_fds.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool open_standard_fds()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one: 0..fd-1 are open.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == -1)
            return false;
        if (opened != fd) {
            close(opened);
            errno = EBADF;
            return false;
        }
    }
    return true;
}
