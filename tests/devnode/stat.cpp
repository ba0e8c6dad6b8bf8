// A file dressed as a device: fstat of a descriptor of the file that
// DEVNODE_AS_DEVICE names reports a character device of the number it
// gives, so that a program's check of device numbers meets every number
// without a device of that number ever being opened.
#include "devnode.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace devnode {
namespace {

template <typename Stat>
void dress(Stat &st)
{
    const device_look *look = dressed_file();
    if (look == nullptr || !S_ISREG(st.st_mode))
        return;
    struct stat file {};
    const int saved = errno;
    if (stat(look->_path, &file) == 0 && file.st_dev == st.st_dev && file.st_ino == st.st_ino) {
        st.st_mode = S_IFCHR | (st.st_mode & 07777);
        st.st_rdev = makedev(look->_major, look->_minor);
        st.st_size = 0;
    }
    errno = saved;
}

} // namespace
} // namespace devnode

using namespace devnode;

extern "C" {

int fstat(int fd, struct stat *st) __THROW
{
    static const auto fn = next_symbol<int (*)(int, struct stat *)>("fstat");
    const int result = fn(fd, st);
    if (result == 0)
        dress(*st);
    return result;
}

int fstat64(int fd, struct stat64 *st) __THROW
{
    static const auto fn = next_symbol<int (*)(int, struct stat64 *)>("fstat64");
    const int result = fn(fd, st);
    if (result == 0)
        dress(*st);
    return result;
}

} // extern "C"
