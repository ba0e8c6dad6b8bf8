#include "flash_image.h"

#include "side_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sim {

bool valid_flash_size(std::uint64_t size)
{
    return size >= FLASH_SIZE_MIN && size <= FLASH_SIZE_MAX && (size & (size - 1)) == 0;
}

flash_image::flash_image(const run_stop &owner, std::string path, std::uint32_t size)
    : _owner(owner), _path(std::move(path)), _size(size)
{
}

flash_image::~flash_image()
{
    if (watched() == this)
        watched() = nullptr;
    if (_mapped) {
        sync();
        if (::munmap(_bytes, _size) != 0)
            std::fprintf(stderr, "sim: unmapping flash image %s: %s\n", _path.c_str(), std::strerror(errno));
    }
    if (_fd >= 0 && ::close(_fd) != 0)
        std::fprintf(stderr, "sim: closing flash image %s: %s\n", _path.c_str(), std::strerror(errno));
    // Releases the hold, so that a machine built next in this process can take it.
    if (_hold_fd >= 0 && ::close(_hold_fd) != 0)
        std::fprintf(stderr, "sim: closing flash image %s: %s\n", _path.c_str(), std::strerror(errno));
}

void flash_image::open()
{
    const std::string &path = _path;
    if (path.empty()) {
        _memory.assign(_size, 0xFF);
        _bytes = _memory.data();
        return;
    }
    bool fresh = false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        fresh = true;
    }
    if (fd < 0)
        _owner.fail("cannot open flash image %s: %s", path.c_str(), std::strerror(errno));
    if (fresh) {
        if (::ftruncate(fd, _size) != 0)
            _owner.fail("cannot size flash image %s: %s", path.c_str(), std::strerror(errno));
    } else {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            _owner.fail("cannot inspect flash image %s: %s", path.c_str(), std::strerror(errno));
        if (!valid_flash_size(static_cast<std::uint64_t>(st.st_size)))
            _owner.fail("flash image %s holds %lld bytes, not a power of two from 64 KiB to 16 MiB",
                       path.c_str(), static_cast<long long>(st.st_size));
        _size = static_cast<std::uint32_t>(st.st_size);
    }
    // Kept open, out of the way of the descriptors the tool itself opens.
    _fd = ::fcntl(fd, F_DUPFD_CLOEXEC, SIDE_FD_MIN);
    if (_fd < 0)
        _owner.fail("cannot keep flash image %s open: %s", path.c_str(), std::strerror(errno));
    void *map = ::mmap(nullptr, _size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int saved = errno;
    if (::close(fd) != 0)
        _owner.fail("closing flash image %s: %s", path.c_str(), std::strerror(errno));
    if (map == MAP_FAILED)
        _owner.fail("cannot map flash image %s: %s", path.c_str(), std::strerror(saved));
    _bytes = static_cast<std::uint8_t *>(map);
    _mapped = true;
    // An access to a page past the end of a file cut short raises SIGBUS:
    // that ends the run as any other refusal does.
    watched() = this;
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO;
    if (sigemptyset(&action.sa_mask) != 0 || sigaction(SIGBUS, &action, nullptr) != 0)
        _owner.fail("cannot watch flash image %s: %s", path.c_str(), std::strerror(errno));
    if (fresh)
        std::memset(_bytes, 0xFF, _size);
}

void flash_image::check_whole() const
{
    if (!_mapped)
        return;
    struct stat st {};
    if (::fstat(_fd, &st) != 0)
        _owner.fail("cannot inspect flash image %s: %s", _path.c_str(), std::strerror(errno));
    if (st.st_size < static_cast<off_t>(_size))
        cut_short();
}

void flash_image::cut_short() const
{
    _owner.fail("flash image %s was cut short during the run", _path.c_str());
}

// The fault comes from the model's own access to the mapping, never from
// inside the C library: the stop may flush and write as it always does.
// Any other SIGBUS takes its default course.
void flash_image::on_bus_error(int signal, siginfo_t *info, void *)
{
    const flash_image *image = watched();
    const auto *address = static_cast<const std::uint8_t *>(info->si_addr);
    if (image != nullptr && info->si_code > 0 && address >= image->_bytes && address < image->_bytes + image->_size)
        image->cut_short();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    (void)sigemptyset(&action.sa_mask);
    (void)sigaction(signal, &action, nullptr);  // a failure leaves this handler, which ends up here again
    (void)std::raise(signal);
}

int flash_image::hold()
{
    const std::string &path = _path;
    if (path.empty() || _hold_fd >= 0)
        return 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        _owner.fail("cannot open flash image %s: %s", path.c_str(), std::strerror(errno));
    // Out of the way of the descriptors the tool itself opens.
    int side = ::fcntl(fd, F_DUPFD_CLOEXEC, SIDE_FD_MIN);
    int saved = errno;
    if (::close(fd) != 0 || side < 0)
        _owner.fail("cannot keep flash image %s open: %s", path.c_str(), std::strerror(side < 0 ? saved : errno));
    if (::flock(side, LOCK_EX | LOCK_NB) != 0) {
        saved = errno;
        if (::close(side) != 0)
            _owner.fail("closing flash image %s: %s", path.c_str(), std::strerror(errno));
        errno = saved;
        return -1;
    }
    _hold_fd = side;  // released by the kernel when the process ends
    return 0;
}

void flash_image::sync()
{
    if (_mapped && ::msync(_bytes, _size, MS_SYNC) != 0)
        std::fprintf(stderr, "sim: syncing flash image %s: %s\n", _path.c_str(), std::strerror(errno));
}

} // namespace sim
